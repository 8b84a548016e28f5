// The host's receive path: a real window hosting on 127.0.0.1, three client sockets
// that write what the input says, split and merged as TCP may deliver it, and the
// host's tick run between the pieces. Whatever they send, the host keeps all three,
// relays every chat line to the others and stores every nickname; what it shows of
// them stays on one line, cut to its bound.
//
// Control byte of a piece: bits 0-1 the client (mod 3); bit 2 set: no tick after
// this piece, so it merges with what follows; bits 4-6 equal to 6 or 7: that client
// leaves (in order, or with a reset) and joins again, and the bytes are not sent.
#include "FuzzSupport.h"
#include "app/MainUnit.h"
#include "app/TagButton.h"
#include "chat/Protocol.h"
#include "chat/ScreenText.h"
#include "net/SteadyClock.h"
#include "server/ChatHost.h"
#include "support/RecordingReporter.h"
#include "support/Wire.h"
#include "texts/TextLink.h"
#include "texts/TextListener.h"
#include "texts/Ticker.h"

#include <QLineEdit>
#include <QTimer>
#include <QTreeWidget>
#include <array>
#include <vector>

namespace {

constexpr int Clients = 3;

struct Host
{
    TForm1 form;
    RecordingReporter errors;
    quint16 port = 0;
    std::vector<int> clients; // in the host's order of connection
    int inputs = 0;
};

Host *host = nullptr;

void join()
{
    const qsizetype before = wire::tcpServer(host->form).linkCount();
    host->clients.push_back(fuzz::connectLoopback(host->port));
    fuzz::spinUntil([&] { return wire::tcpServer(host->form).linkCount() == before + 1; },
        "the host did not take a client");
}

void leaveAndJoin(int client, bool reset)
{
    fuzz::drain(host->clients[client]);
    fuzz::closeSocket(host->clients[client], reset);
    host->clients.erase(host->clients.begin() + client);
    fuzz::spinUntil([] { return wire::tcpServer(host->form).linkCount() == Clients - 1; },
        "the host did not notice a client leave");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    join();
}

// One tick over what the clients wrote since the last one.
void tick(std::array<QByteArray, Clients> &written)
{
    const QList<texts::TextLink *> connections = wire::tcpServer(host->form).links();
    fuzz::require(connections.size() == Clients, "the host lost a client");
    // What a client wrote at once is one burst: let the host read it and see it end. A
    // poll's link holds what came until the poll takes it; a look at the texts takes it.
    for (int c = 0; c < Clients; ++c)
        fuzz::spinUntil(
            [&] {
                connections[c]->textsWaiting();
                return connections[c]->bytesAvailable() == 0;
            },
            "the host did not read");
    fuzz::letTextsSettle();

    const bool roundRunning = host->form.Host->UsersChanged != 0;
    host->form.ServerTimerTimer();
    fuzz::require(wire::tcpServer(host->form).linkCount() == Clients, "the host dropped a client");
    // Shown cut, with the mark and its count at most.
    const QString last = host->form.ChatMemo->line(host->form.ChatMemo->lineCount() - 1);
    fuzz::require(last.size() <= chat::MaxShownLine + 64, "a line was shown uncut", last.toUtf8());
    const QTreeWidget &users = *host->form.UserListView;
    for (int i = 0; i < users.topLevelItemCount(); ++i) {
        const QString name = users.topLevelItem(i)->text(0);
        fuzz::require(name.size() <= chat::MaxShownName + 64 && !name.contains(u'\n')
                && !name.contains(u'\r'),
            "a name was shown on more than one line, or uncut", name.toUtf8());
    }

    for (int c = 0; c < Clients; ++c) {
        const QByteArray text = chat::workingCopy(written[c]);
        if (text.startsWith('1') && !roundRunning)
            fuzz::require(host->form.Host->UserMas[c + 1].HasName == 1
                    && host->form.Host->UserMas[c + 1].Name == text.mid(1),
                "a nickname was not stored", written[c]);
    }
    for (int other = 0; other < Clients; ++other) {
        QByteArray expected;
        for (int c = 0; c < Clients; ++c) {
            const QByteArray text = chat::workingCopy(written[c]);
            if (c != other && text.startsWith('0'))
                expected = text;
        }
        // Only the last relayed line is looked for: earlier ones arrived before it.
        // The host spaces its texts to a client: the event loop sends the later ones.
        QByteArray got = fuzz::drain(host->clients[other]);
        if (!expected.isEmpty())
            fuzz::spinUntil(
                [&] { return (got += fuzz::drain(host->clients[other])).contains(expected); },
                "a chat line was not relayed");
        fuzz::require(got.contains(expected), "a chat line was not relayed", expected);
    }
    written = {};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::startApplication(argc, argv);
    host = new Host;
    host->form.setErrorReporter(&host->errors);
    host->form.NikEdit->setText(QStringLiteral("Хост"));
    host->form.PortEdit->setText(QString::number(wire::freePort()));
    host->form.ServerBtn->click();
    fuzz::require(wire::tcpServer(host->form).isActive(), "the host did not start");
    // The input decides when the host polls.
    host->form.Host->ServerTimer->stop();
    host->port = wire::tcpServer(host->form).localPort();
    for (int c = 0; c < Clients; ++c)
        join();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::array<QByteArray, Clients> written;
    for (const fuzz::Piece &piece : fuzz::readPieces(data, size)) {
        const int client = (piece.control & 3) % Clients;
        const int action = (piece.control >> 4) & 7;
        if (action >= 6) {
            tick(written);
            leaveAndJoin(client, action == 7);
            continue;
        }
        fuzz::writeAll(host->clients[client], piece.bytes);
        written[client] += piece.bytes;
        if (!(piece.control & 4))
            tick(written);
    }
    tick(written);
    host->errors.texts.clear();
    // The chat area only grows; keep an iteration's cost flat.
    if (++host->inputs % 256 == 0)
        host->form.ChatMemo->clear();
    return 0;
}
