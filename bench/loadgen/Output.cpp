/*
 * Builds JSON as text: each Json member function writes a separator and key through key(), then
 * its value, and returns the object so calls can be chained. JsonOutput joins such batches into
 * one object on stdout, with m_open recording whether the opening brace is out.
 */
#include "loadgen/Output.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace loadgen {

namespace {

void appendQuoted(std::string &out, std::string_view text)
{
    out += '"';
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
}

void appendNumber(std::string &out, double value)
{
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // Nine digits keep a nanosecond figure in microseconds whole up to a second.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.9g", value);
    out += buffer;
}

} // namespace

void Json::key(std::string_view key)
{
    // The separator goes before a member, so the text never ends in a comma.
    if (!m_members.empty())
        m_members += ", ";
    appendQuoted(m_members, key);
    m_members += ": ";
}

Json &Json::number(std::string_view key, double value)
{
    this->key(key);
    appendNumber(m_members, value);
    return *this;
}

Json &Json::count(std::string_view key, std::uint64_t value)
{
    this->key(key);
    char buffer[24];
    // Printed as an integer because appendNumber would round a count beyond nine digits.
    std::snprintf(buffer, sizeof buffer, "%" PRIu64, value);
    m_members += buffer;
    return *this;
}

Json &Json::flag(std::string_view key, bool value)
{
    this->key(key);
    m_members += value ? "true" : "false";
    return *this;
}

Json &Json::text(std::string_view key, std::string_view value)
{
    this->key(key);
    appendQuoted(m_members, value);
    return *this;
}

Json &Json::object(std::string_view key, const Json &value)
{
    this->key(key);
    m_members += value.str();
    return *this;
}

Json &Json::numbers(std::string_view key, const double *values, std::size_t size)
{
    this->key(key);
    m_members += '[';
    for (std::size_t i = 0; i < size; ++i) {
        if (i > 0)
            m_members += ", ";
        appendNumber(m_members, values[i]);
    }
    m_members += ']';
    return *this;
}

Json &Json::append(const Json &other)
{
    // Skipping an empty object avoids a dangling comma.
    if (!other.empty())
        m_members += (m_members.empty() ? "" : ", ") + other.m_members;
    return *this;
}

void JsonOutput::write(const Json &members)
{
    if (members.empty())
        return;
    // The line break comes with the next batch or with close(), since only then is it known
    // whether a comma or a brace follows.
    const std::string line = (m_open ? ",\n" : "{") + members.members();
    m_open = true;
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void JsonOutput::close()
{
    // With nothing written, the output is still a valid, empty object.
    std::fputs(m_open ? "}\n" : "{}\n", stdout);
    std::fflush(stdout);
    m_open = false;
}

} // namespace loadgen
