#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace loadgen {

// The members of a JSON object, built one after another. A number that is not finite is
// written as null, JSON having no other way to say it.
class Json
{
public:
    Json &number(std::string_view key, double value);
    Json &count(std::string_view key, std::uint64_t value);
    Json &flag(std::string_view key, bool value);
    Json &text(std::string_view key, std::string_view value);
    Json &object(std::string_view key, const Json &value);
    Json &numbers(std::string_view key, const double *values, std::size_t size);
    // Another object's members after these.
    Json &append(const Json &other);

    bool empty() const { return m_members.empty(); }
    // The object itself, braces and all.
    std::string str() const { return "{" + m_members + "}"; }
    // Its members alone, comma-separated.
    const std::string &members() const { return m_members; }

private:
    void key(std::string_view key);

    std::string m_members;
};

// What a command prints on stdout: one JSON object, written a batch of members at a
// time, each batch on a line of its own and flushed at once, so that a watcher sees a
// phase end and a run that is cut short leaves every member it finished.
class JsonOutput
{
public:
    void write(const Json &members);
    // Closes the object; nothing may be written after.
    void close();

private:
    bool m_open = false;
};

} // namespace loadgen
