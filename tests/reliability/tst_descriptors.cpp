// A host that runs out of file descriptors: it says so once, keeps serving the clients
// it has, and takes new ones as soon as descriptors are free again. The host runs in
// a child process (this program, started again) whose descriptor limit is low; its
// window goes on painting, and lines flow again once the clients have left. The limit
// may also be lowered while it hosts: the reserve follows it. Painting may start as many
// threads as Qt's global pool allows, each needing a descriptor: the reserve holds them.
#include "app/MainUnit.h"
#include "app/Startup.h"
#include "app/TagButton.h"
#include "net/TcpServer.h"
#include "server/ChatHost.h"
#include "support/Process.h"
#include "support/RecordingReporter.h"
#include "support/Wire.h"
#include "texts/TextListener.h"
#include "texts/Ticker.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QProcess>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

const char ChildFlag[] = "--limited-host";
constexpr rlim_t SoftLimit = 40;
constexpr rlim_t HardLimit = 64;
// Few, so that how many clients fit does not depend on the machine's cores.
constexpr int FewPoolThreads = 2;
// More than the reserve for everything else, as on a machine with many cores; the limit
// then leaves room for both the reserve and some clients.
constexpr int ManyPoolThreads = 40;
constexpr rlim_t HardLimitForManyThreads = 128;
const QString ShortageText = QStringLiteral("Asynchronous socket error 24.");

// ---- the child: the host under a low limit, reporting on its standard output ----

void say(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class PrintingReporter : public RecordingReporter
{
protected:
    void show(const QString &text) override
    {
        RecordingReporter::show(text);
        say("error " + text.toUtf8());
    }
};

// argv: ChildFlag, the pool's threads, the hard limit.
int runLimitedHost(int argc, char **argv)
{
    if (argc < 4)
        return 2;
    const rlimit low { SoftLimit, rlim_t(std::atoi(argv[3])) };
    if (setrlimit(RLIMIT_NOFILE, &low) != 0)
        return 3;
    QApplication app(argc, argv);
    QThreadPool::globalInstance()->setMaxThreadCount(std::atoi(argv[2]));
    prepareApplication(app);
    rlimit now {};
    getrlimit(RLIMIT_NOFILE, &now);
    say("limit " + QByteArray::number(qulonglong(now.rlim_cur)));

    PrintingReporter errors;
    TForm1 form;
    form.setErrorReporter(&errors);
    form.show();
    form.PortEdit->setText(QString::number(wire::freePort()));
    form.ServerBtn->click();
    if (!wire::tcpServer(form).isActive())
        return 4;
    QObject::connect(form.Host->ServerTimer, &texts::Ticker::timeout, &form,
        [&] { say("tick " + QByteArray::number(wire::tcpServer(form).linkCount())); });
    say("port " + QByteArray::number(wire::tcpServer(form).localPort()));
    say("reserve " + QByteArray::number(net::TcpServer::reservedDescriptors()));

    // "grab" paints the window into an image and says its size; "scale" scales a large
    // image smoothly, which starts every thread the pool allows, and says its size;
    // "spare" says how many descriptors are free from the lowest free one to the limit;
    // "lower N" sets the soft limit to N; any other line, or the end of the input, ends
    // the host.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char line[64] = {};
        const bool read = ::read(STDIN_FILENO, line, sizeof line - 1) > 0;
        if (read && qstrncmp(line, "grab\n", 5) == 0) {
            const QImage image = form.grab().toImage();
            say("painted " + QByteArray::number(image.width()) + 'x'
                + QByteArray::number(image.height()));
            return;
        }
        if (read && qstrncmp(line, "scale\n", 6) == 0) {
            QImage large(3000, 3000, QImage::Format_ARGB32_Premultiplied);
            large.fill(Qt::darkCyan);
            const QImage scaled
                = large.scaled(2000, 2000, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            say("scaled " + QByteArray::number(scaled.width()) + 'x'
                + QByteArray::number(scaled.height()));
            return;
        }
        if (read && qstrncmp(line, "spare\n", 6) == 0) {
            const int lowest = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
            ::close(lowest);
            rlimit limit {};
            getrlimit(RLIMIT_NOFILE, &limit);
            say("spare " + QByteArray::number(qlonglong(limit.rlim_cur) - lowest));
            return;
        }
        if (read && qstrncmp(line, "lower ", 6) == 0) {
            const rlimit lowered { rlim_t(QByteArray(line + 6).trimmed().toULongLong()),
                HardLimit };
            if (setrlimit(RLIMIT_NOFILE, &lowered) == 0)
                say("lowered " + QByteArray::number(qulonglong(lowered.rlim_cur)));
            return;
        }
        app.quit();
    });
    return app.exec();
}

} // namespace

// ---- the test ----

class tst_Descriptors : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void hostSurvivesRunningOutOfDescriptors_data();
    void hostSurvivesRunningOutOfDescriptors();
    void paintingFindsDescriptorsForEveryThread();

private:
    void startChild(int poolThreads, rlim_t hardLimit);
    // Clients come a few at a time, so that none is lost in a full listen queue, until
    // the host has no descriptor left for the next one.
    void connectUntilShortage(quint16 port, rlim_t hardLimit);
    // What the child said, by its first word.
    QList<QByteArray> said(const QByteArray &word) const { return process::said(output, word); }
    int ticks() const { return int(said("tick").size()); }
    // The errors the child reported, but for resets: a client of the test that leaves
    // while the host is writing to it breaks the connection off, which is no shortage.
    QList<QByteArray> shortages() const;
    int lastConnectionCount() const;
    QTcpSocket *connectClient(quint16 port);
    bool isAccepted(int client) const { return received[client].contains('1'); }
    int acceptedCount() const;

    std::unique_ptr<QProcess> child;
    QByteArray output;
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    std::vector<QByteArray> received;
};

void tst_Descriptors::init()
{
#ifdef MULTICHAT_SANITIZED
    // UndefinedBehaviorSanitizer opens a pipe for its first check of each class, and a
    // process that has no descriptor left fails that check instead of the program.
    QSKIP("the sanitizers' own checks need the descriptors this test takes away");
#endif
    output.clear();
}

void tst_Descriptors::startChild(int poolThreads, rlim_t hardLimit)
{
    child = std::make_unique<QProcess>();
    connect(child.get(), &QProcess::readyReadStandardOutput, this,
        [this] { output += child->readAllStandardOutput(); });
    child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child->start(QCoreApplication::applicationFilePath(),
        { QString::fromLatin1(ChildFlag), QString::number(poolThreads),
            QString::number(qulonglong(hardLimit)) });
    QVERIFY(child->waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(!said("port").isEmpty(), 20000);
}

void tst_Descriptors::connectUntilShortage(quint16 port, rlim_t hardLimit)
{
    while (shortages().isEmpty()) {
        QVERIFY(clients.size() < 4 * hardLimit);
        const int first = int(clients.size());
        for (int i = 0; i < 4; ++i)
            connectClient(port);
        QTRY_VERIFY_WITH_TIMEOUT(
            acceptedCount() == int(clients.size()) || !shortages().isEmpty(), 10000);
        QVERIFY(acceptedCount() > first || !shortages().isEmpty());
    }
    QCOMPARE(shortages(), QList<QByteArray> { ShortageText.toUtf8() });
}

void tst_Descriptors::cleanup()
{
    clients.clear();
    received.clear();
    if (!child)
        return;
    if (child->state() != QProcess::NotRunning) {
        child->write("quit\n");
        child->closeWriteChannel();
        if (!child->waitForFinished(20000))
            child->kill();
    }
    child.reset();
}

QList<QByteArray> tst_Descriptors::shortages() const
{
    QList<QByteArray> errors = said("error");
    errors.removeAll("Asynchronous socket error 104.");
    return errors;
}

int tst_Descriptors::lastConnectionCount() const
{
    const QList<QByteArray> counts = said("tick");
    return counts.isEmpty() ? -1 : counts.last().toInt();
}

QTcpSocket *tst_Descriptors::connectClient(quint16 port)
{
    const int index = int(clients.size());
    clients.push_back(std::make_unique<QTcpSocket>());
    received.emplace_back();
    QTcpSocket *socket = clients.back().get();
    connect(socket, &QTcpSocket::readyRead, this,
        [this, socket, index] { received[index] += socket->readAll(); });
    socket->connectToHost(QHostAddress::LocalHost, port);
    return socket;
}

int tst_Descriptors::acceptedCount() const
{
    int n = 0;
    for (size_t i = 0; i < clients.size(); ++i)
        n += isAccepted(int(i)) ? 1 : 0;
    return n;
}

void tst_Descriptors::hostSurvivesRunningOutOfDescriptors_data()
{
    QTest::addColumn<int>("loweredTo"); // the soft limit once hosting started; 0 keeps it

    QTest::newRow("the limit as at start") << 0;
    QTest::newRow("the limit lowered while hosting") << 56;
}

void tst_Descriptors::hostSurvivesRunningOutOfDescriptors()
{
    QFETCH(int, loweredTo);
    startChild(FewPoolThreads, HardLimit);
    if (QTest::currentTestFailed())
        return;
    // The program raised its own soft limit to the hard one at start.
    QCOMPARE(said("limit"), QList<QByteArray> { QByteArray::number(qulonglong(HardLimit)) });
    const quint16 port = quint16(said("port").first().toUInt());
    if (loweredTo > 0) {
        child->write("lower " + QByteArray::number(loweredTo) + '\n');
        QTRY_COMPARE_WITH_TIMEOUT(
            said("lowered"), QList<QByteArray> { QByteArray::number(loweredTo) }, 10000);
    }

    connectUntilShortage(port, HardLimit);
    if (QTest::currentTestFailed())
        return;
    // Two more, so that clients still wait after one of them gets in below.
    for (int i = 0; i < 2; ++i)
        connectClient(port);
    const int tried = int(clients.size());

    // It goes on ticking and retrying (every 250 ms) without saying it again.
    const int ticksAtShortage = ticks();
    QTRY_VERIFY_WITH_TIMEOUT(ticks() >= ticksAtShortage + 6, 20000);
    QCOMPARE(shortages(), QList<QByteArray> { ShortageText.toUtf8() });
    QVERIFY(child->state() == QProcess::Running);
    // The clients left the program its reserve under the limit as it is now (about: the
    // last one may have filled a hole below descriptors in use), and its window paints
    // while it has no descriptor to spare for a client.
    child->write("spare\n");
    QTRY_VERIFY_WITH_TIMEOUT(!said("spare").isEmpty(), 10000);
    const int spare = said("spare").first().toInt();
    const int reserve = said("reserve").first().toInt();
    QVERIFY2(spare > reserve * 3 / 4, QByteArray::number(spare));
    child->write("grab\n");
    QTRY_COMPARE_WITH_TIMEOUT(said("painted"), QList<QByteArray> { "601x369" }, 10000);

    // Every client it took was asked for its nickname, and a line still gets through.
    const int held = lastConnectionCount();
    QVERIFY2(held > 2, QByteArray::number(held));
    QTRY_COMPARE_WITH_TIMEOUT(acceptedCount(), held, 10000);
    // The clients it holds now, by their place in the list.
    const auto heldClients = [&] {
        std::vector<int> found;
        for (int i = 0; i < tried; ++i)
            if (isAccepted(i) && clients[i]->state() == QAbstractSocket::ConnectedState)
                found.push_back(i);
        return found;
    };
    std::vector<int> accepted = heldClients();
    clients[accepted[0]]->write("0still here");
    QTRY_VERIFY_WITH_TIMEOUT(received[accepted[1]].contains("0still here"), 10000);

    // One leaves: a waiting client takes its descriptor, the next still finds none.
    // That is the same shortage, not a new one to report.
    clients[accepted.back()]->disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(acceptedCount(), held + 1, 10000);
    const int ticksAfterLeave = ticks();
    QTRY_VERIFY_WITH_TIMEOUT(ticks() >= ticksAfterLeave + 2, 10000);
    QCOMPARE(lastConnectionCount(), held);
    QCOMPARE(shortages(), QList<QByteArray> { ShortageText.toUtf8() });
    accepted = heldClients();

    // Those still waiting give up, at least half of the others leave, and newcomers get
    // in. How many clients the host holds varies from run to run, because so does what
    // the program uses itself (each of Qt's painting threads holds a descriptor while it
    // lives, and a busy machine starts more of them): so at least five leave, or all,
    // and the three newcomers fit with up to two to spare.
    constexpr size_t Newcomers = 3;
    const size_t leaving = std::min(accepted.size(), std::max(accepted.size() / 2, Newcomers + 2));
    for (int i = 0; i < tried; ++i)
        if (!isAccepted(i))
            clients[i]->abort();
    for (size_t k = 0; k < leaving; ++k)
        clients[accepted[k]]->disconnectFromHost();
    const int firstNewcomer = int(clients.size());
    for (size_t i = 0; i < Newcomers; ++i)
        connectClient(port);
    for (int i = firstNewcomer; i < firstNewcomer + int(Newcomers); ++i)
        QTRY_VERIFY_WITH_TIMEOUT(isAccepted(i), 20000);
    QCOMPARE(shortages(), QList<QByteArray> { ShortageText.toUtf8() });

    // Lines flow again between the newcomers, and the window still paints.
    clients[firstNewcomer]->write("0back again");
    QTRY_VERIFY_WITH_TIMEOUT(received[firstNewcomer + 1].contains("0back again"), 10000);
    child->write("grab\n");
    QTRY_COMPARE_WITH_TIMEOUT(said("painted"), (QList<QByteArray> { "601x369", "601x369" }), 10000);

    child->write("quit\n");
    QTRY_COMPARE_WITH_TIMEOUT(child->state(), QProcess::NotRunning, 20000);
    QCOMPARE(child->exitStatus(), QProcess::NormalExit);
    QCOMPARE(child->exitCode(), 0);
}

void tst_Descriptors::paintingFindsDescriptorsForEveryThread()
{
    startChild(ManyPoolThreads, HardLimitForManyThreads);
    if (QTest::currentTestFailed())
        return;
    connectUntilShortage(quint16(said("port").first().toUInt()), HardLimitForManyThreads);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(acceptedCount() > 0);

    // The clients have taken what they may; painting that starts every thread the pool
    // allows still finds a descriptor for each, and the host goes on.
    child->write("scale\n");
    QTRY_COMPARE_WITH_TIMEOUT(said("scaled"), QList<QByteArray> { "2000x2000" }, 20000);
    QVERIFY(child->state() == QProcess::Running);
    const int ticksAfter = ticks();
    QTRY_VERIFY_WITH_TIMEOUT(ticks() >= ticksAfter + 2, 10000);
}

int main(int argc, char **argv)
{
    if (argc >= 2 && qstrcmp(argv[1], ChildFlag) == 0)
        return runLimitedHost(argc, argv);
    QApplication app(argc, argv);
    tst_Descriptors test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_descriptors.moc"
