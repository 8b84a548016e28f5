// The client's receive path: a real window joined to a listening socket of ours, which
// plays the host and writes what the input says, split and merged as TCP may deliver
// it. Whatever arrives, the client answers every nickname request, shows every user
// list and reports a text of no kind as the one error.
//
// Control byte of a piece: bit 3 set: the client does not read before the next piece,
// so the two merge; bits 0-2 equal to 6 or 7: the host side closes (with a reset for 7)
// and the client leaves and joins again, and the bytes are not sent.
#include "FuzzSupport.h"
#include "app/MainUnit.h"
#include "app/TagButton.h"
#include "chat/Cp1251.h"
#include "chat/Protocol.h"
#include "client/ChatClient.h"
#include "net/SteadyClock.h"
#include "support/RecordingReporter.h"
#include "support/Wire.h"
#include "texts/TextConnector.h"
#include "texts/TextLink.h"

#include <QLineEdit>
#include <QTreeWidget>

namespace {

struct Client
{
    TForm1 form;
    RecordingReporter errors;
    int listener = -1;
    int peer = -1;
    int inputs = 0;
};

Client *fixture = nullptr;

void join()
{
    fixture->form.ClientBtn->click();
    // The client looks the address up and connects from the event loop.
    fuzz::spinUntil(
        [] { return fuzz::isReadable(fixture->listener); }, "the client did not connect");
    fixture->peer = fuzz::acceptOne(fixture->listener);
    fuzz::spinUntil(
        [] { return fixture->form.Client->isConnected(); }, "the client did not connect");
}

void leaveAndJoin(bool reset)
{
    fuzz::drain(fixture->peer);
    fuzz::closeSocket(fixture->peer, reset);
    fuzz::spinUntil([] { return !fixture->form.Client->isConnected(); },
        "the client did not notice the host leave");
    fixture->form.ClientBtn->click(); // ends the session
    join();
}

// Lets the client read what the host side wrote since the last delivery, as one text.
void deliver(QByteArray &written)
{
    if (written.isEmpty())
        return;
    texts::TextLink *connection = wire::tcpClient(fixture->form).link();
    fuzz::require(connection, "the client lost the connection");
    const qsizetype errorsBefore = fixture->errors.texts.size();
    // What was written at once is one burst, and so one text.
    fuzz::spinUntil([&] { return connection->bytesAvailable() == 0; }, "the client did not read");
    fuzz::letTextsSettle();

    const QByteArray text = chat::workingCopy(written);
    const bool kindIsDigit = !text.isEmpty() && text.at(0) >= '0' && text.at(0) <= '9';
    fuzz::require(fixture->errors.texts.size() == errorsBefore + (kindIsDigit ? 0 : 1),
        "not one error for a text of no kind", written);
    if (text.startsWith('1')) {
        const QByteArray answer = '1' + chat::toWire(fixture->form.NikEdit->text());
        fuzz::require(fuzz::drainUntil(fixture->peer, answer).contains(answer),
            "a nickname request was not answered", written);
    } else if (text.startsWith('2')) {
        fuzz::require(
            fixture->form.UserListView->topLevelItemCount() == chat::scanUserList(text).size(),
            "the user list does not show the received names", written);
    }
    written.clear();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::startApplication(argc, argv);
    fixture = new Client;
    fixture->form.setErrorReporter(&fixture->errors);
    quint16 port = 0;
    fixture->listener = fuzz::listenLoopback(&port);
    fixture->form.NikEdit->setText(QStringLiteral("Гость"));
    fixture->form.HostEdit->setText(QStringLiteral("127.0.0.1"));
    fixture->form.PortEdit->setText(QString::number(port));
    // Its texts go out as fast as the host's, so that every input runs in a moment.
    wire::tcpClient(fixture->form)
        .setPacing({ .minGap = std::chrono::nanoseconds(2 * chat::TextQuietNs),
            .maxGap = std::chrono::nanoseconds(2 * chat::TextQuietNs) });
    join();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray written;
    for (const fuzz::Piece &piece : fuzz::readPieces(data, size)) {
        const int action = piece.control & 7;
        if (action >= 6) {
            deliver(written);
            leaveAndJoin(action == 7);
            continue;
        }
        fuzz::writeAll(fixture->peer, piece.bytes);
        written += piece.bytes;
        if (!(piece.control & 8))
            deliver(written);
    }
    deliver(written);
    fuzz::drain(fixture->peer);
    fixture->errors.texts.clear();
    if (++fixture->inputs % 256 == 0)
        fixture->form.ChatMemo->clear();
    return 0;
}
