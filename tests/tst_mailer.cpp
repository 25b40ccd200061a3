// The mailer companion against a small SMTP server started here, and the whole unattended
// e-mail run of the real program delivering its expired list through it.
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include "core/inifile.h"
#include "samplerows.h"
#include "testfolder.h"
#include "wholefile.h"

namespace {

// Speaks just enough SMTP to take one message at a time, and remembers what it was told.
class FakeSmtp : public QObject {
    Q_OBJECT
public:
    QString rejectRecipient;   // RCPT TO this address is refused
    bool refuseLogin = false;  // AUTH is answered 535, echoing the password it was given
    bool authTried = false;    // whether the credentials were offered
    QByteArray authPlain;      // decoded AUTH PLAIN credentials: "\0user\0password"
    QString mailFrom;
    // Only accepted addresses are kept. The list grows over all connections and is not cleared
    // when a new message starts.
    QStringList recipients;
    // Lines are appended here, also across messages. A test that takes a second mail has to empty
    // this first, or it would parse both as one.
    QByteArray message;  // the DATA, dot-stuffing undone
    int connections = 0;
    // Set when the closing dot arrives and not cleared here, so a test with several runs resets it
    // in between.
    bool delivered = false;

    // With no port given the system picks a free one, so tests can run side by side; port() tells
    // which. The server works only while the event loop of this thread runs, which is why the
    // programs under test are run through runServing.
    FakeSmtp() {
        m_server.listen(QHostAddress::LocalHost);
        // One signal may stand for several waiting connections, so all of them are taken.
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) serve(socket);
        });
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    // Holds one SMTP conversation. Each line is read according to the state of the connection: as
    // credentials after a 334, as message text after DATA, and otherwise as a command. The server
    // has to speak first, with the 220 greeting.
    void serve(QTcpSocket *socket) {
        ++connections;
        socket->write("220 fake ESMTP\r\n");
        // The handler below runs long after this method has returned, so the two states are shared
        // pointers captured by it. Each connection gets its own pair, which goes when the handler
        // does.
        auto inData = std::make_shared<bool>(false);
        auto inAuth = std::make_shared<bool>(false);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, inData, inAuth] {
            // A signal may bring several lines or only part of one. Whole lines are handled here
            // and a partial one stays in the socket's buffer until the rest arrives.
            while (socket->canReadLine()) {
                QByteArray line = socket->readLine();
                line.chop(line.endsWith("\r\n") ? 2 : 1);
                if (*inAuth) {  // the credentials after "334"
                    *inAuth = false;
                    // The credentials are stored before the answer is made, because loginAnswer()
                    // reads them from this field.
                    authPlain = QByteArray::fromBase64(line);
                    socket->write(loginAnswer());
                    continue;
                }
                // This comes before any look at the verb. A line of the message that begins with
                // "MAIL" or "QUIT" is text and must not be answered.
                if (*inData) {
                    if (line == ".") {
                        *inData = false;
                        delivered = true;
                        socket->write("250 queued\r\n");
                    } else {
                        // A sender doubles a dot at the start of a line so that a line of text
                        // can't be taken for the closing dot. One is removed here, so "..x"
                        // becomes ".x", and the CRLF cut off above is put back.
                        message += (line.startsWith("..") ? line.mid(1) : line) + "\r\n";
                    }
                    continue;
                }
                const QByteArray verb = line.left(4).toUpper();
                if (verb == "EHLO" || verb == "HELO") {
                    // The hyphen in "250-" says that more lines follow, the blank in the second
                    // line that it is the last. STARTTLS is not among the offers, which the test
                    // row for it relies on.
                    socket->write("250-fake\r\n250 AUTH PLAIN\r\n");
                } else if (verb == "AUTH") {
                    authTried = true;
                    // "AUTH PLAIN " is 11 characters long. What follows is the credentials, if the
                    // client sends them at once; if nothing follows, the server asks for them with
                    // 334 and takes the next line.
                    const QByteArray initial = line.mid(11).trimmed();
                    if (initial.isEmpty()) {
                        *inAuth = true;
                        socket->write("334 \r\n");
                    } else {
                        authPlain = QByteArray::fromBase64(initial);
                        socket->write(loginAnswer());
                    }
                } else if (verb == "MAIL") {
                    mailFrom =
                        QString::fromUtf8(line.mid(line.indexOf('<') + 1)).section('>', 0, 0);
                    socket->write("250 ok\r\n");
                } else if (verb == "RCPT") {
                    const QString to =
                        QString::fromUtf8(line.mid(line.indexOf('<') + 1)).section('>', 0, 0);
                    // A refused address is not recorded and the conversation goes on. Whether the
                    // message is still sent to the others is then up to the mailer.
                    if (to == rejectRecipient) {
                        socket->write("550 no such user here\r\n");
                    } else {
                        recipients.append(to);
                        socket->write("250 ok\r\n");
                    }
                } else if (verb == "DATA") {
                    *inData = true;
                    socket->write("354 go on\r\n");
                } else if (verb == "QUIT") {
                    socket->write("221 bye\r\n");
                    // Qt sends what is still waiting to be written before it closes, so the 221
                    // gets through.
                    socket->disconnectFromHost();
                } else {
                    socket->write("250 ok\r\n");
                }
            }
        });
        // The socket may still be inside one of its own signals at this point, so its deletion is
        // left to the event loop.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    // A careless server repeats the credentials it refuses.
    QByteArray loginAnswer() const {
        if (!refuseLogin) return "235 ok\r\n";
        // Splitting "\0user\0password" at the zero bytes gives an empty part, the user and the
        // password, hence the places 1 and 2. Should a part be absent, value() gives an empty one.
        return "535 5.7.8 authentication failed for " + authPlain.split('\0').value(1) +
               " with password " + authPlain.split('\0').value(2) + "\r\n";
    }

    // The sockets it hands out are its children, so any still open are deleted together with it.
    QTcpServer m_server;
};

// The message as a real mail parser reads it (Python's email package).
QJsonObject parseMessage(const QByteArray &message) {
    QTemporaryFile file;
    file.open();
    file.write(message);
    // Closing writes the buffered bytes out and keeps the file on disk for the parser. It is
    // removed when this function returns, after the parser has ended.
    file.close();
    QProcess python;
    // The arguments go straight to the program without a shell, so the script needs no further
    // quoting. "name" and "file" describe the first attachment and "files" all of them in order.
    // The contents travel as base64 because JSON can't carry raw bytes.
    python.start(
        QStringLiteral("python3"),
        {QStringLiteral("-c"),
         QStringLiteral(
             "import base64, email, json, sys\n"
             "from email import policy\n"
             "m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=policy.default)\n"
             "parts = [p for p in m.walk() if not p.is_multipart()]\n"
             "text = [p for p in parts if p.get_content_type() == 'text/plain']\n"
             "files = [p for p in parts if p.get_filename()]\n"
             "print(json.dumps({'subject': str(m['subject']), 'from': str(m['from']),\n"
             "  'to': str(m['to']), 'body': text[0].get_content() if text else None,\n"
             "  'name': files[0].get_filename() if files else None,\n"
             "  'file': base64.b64encode(files[0].get_payload(decode=True)).decode()\n"
             "          if files else None,\n"
             "  'files': [{'name': f.get_filename(), 'type': f.get_content_type(),\n"
             "             'file': base64.b64encode(f.get_payload(decode=True)).decode()}\n"
             "            for f in files]}))\n"),
         file.fileName()});
    python.waitForFinished();
    // If the parser can't be run or fails, its output is no JSON and the object is empty, so the
    // comparisons in the tests fail.
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// Runs a program and serves the fake server meanwhile; its exit code, or -1 when it hangs.
int runServing(QProcess &process, int timeoutMs = 60000) {
    if (!process.waitForStarted()) return -1;
    QEventLoop loop;
    // The fake server lives in this thread. Waiting with waitForFinished() would stop it from
    // answering, and the mailer would wait for a reply that can't come, so an event loop runs
    // until the process ends or the time is up.
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    // The process may already have ended while its start was awaited. Its signal would then be
    // gone and the loop would run until the timeout.
    if (process.state() != QProcess::NotRunning) loop.exec();
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    // A crash also gives -1, so a test that expects 1 can tell an orderly failure from a crash or
    // a hang.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// A folder with a copy of the mailer and its settings.
struct MailerFolder {
    QTemporaryDir dir;
    QString mailer;
    // The settings hold a password, and the mailer refuses them when others can read the file. The
    // default therefore leaves access to the owner only.
    explicit MailerFolder(const QByteArray &ini,
                          QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner) {
        mailer = dir.filePath(QStringLiteral("smtpmailer"));
        // The mailer runs as a copy so that its settings and its log lie beside it in this folder.
        // QFile::copy carries the permissions over, so the copy can be executed.
        QFile::copy(QStringLiteral(SMTPMAILER_PATH), mailer);
        write(QStringLiteral("smtpmailer.ini"), ini);
        // This has to follow the write, as a new file gets the permissions the system gives by
        // default.
        QFile::setPermissions(dir.filePath(QStringLiteral("smtpmailer.ini")), permissions);
    }
    void write(const QString &name, const QByteArray &bytes) const {
        writeWholeFile(dir.filePath(name), bytes);
    }
    QString log() const {
        return QString::fromUtf8(readWholeFile(dir.filePath(QStringLiteral("smtpmailer.log"))));
    }
};

// The password contains a blank and stands in quotes, which must not reach the server. The list
// Ops mixes an address with a display name and a bare one, parted by a semicolon; "empty" is a
// list without any address.
QByteArray settings(quint16 port, const QString &tls = QStringLiteral("none")) {
    return QStringLiteral(
               "; mail settings\r\n[SMTP]\r\nserver=127.0.0.1\r\nport=%1\r\ntls=%2\r\n"
               "user=reports\r\npassword=\"S3cret pw!\"\r\n"
               "from=Training Reports <training@plant.example>\r\n[lists]\r\n"
               "Ops = Safety Desk <a@plant.example>; b@plant.example\r\nempty=\r\n")
        .arg(port)
        .arg(tls)
        .toUtf8();
}

// Holds what a mail on its way could easily change: a byte order mark, a control character,
// letters outside ASCII, quotes and CRLF line ends. The tests compare the attachment with it byte
// for byte.
const QByteArray kList =
    "\xEF\xBB\xBF"
    "Emp. Num.,\"Subject\x0b\"\r\n1001,\"Knives, sharp\"\r\n"
    "1002,Zo\xC3\xAB's \"\"boots\"\"\r\n";

}  // namespace

class TestMailer : public QObject {
    Q_OBJECT
private slots:
    void sendsTheFileToEveryRecipient();
    void failuresExitNonZeroAndSayWhy_data();
    void failuresExitNonZeroAndSayWhy();
    void unattendedRunMailsTheExpiredList();
    void sendsEveryFileGiven();
    void unattendedRunMailsWarningsAhead();
};

void TestMailer::sendsTheFileToEveryRecipient() {
    FakeSmtp server;
    MailerFolder folder(settings(server.port()));
    const QString attachment = folder.dir.filePath(QStringLiteral("expire list.csv"));
    folder.write(QStringLiteral("expire list.csv"), kList);
    QProcess mailer;
    // After the switch come the recipients, any number of them, then subject, text and file. The
    // switch and the list name are given in another case than elsewhere, and a list stands beside
    // a plain address.
    mailer.start(folder.mailer, {"-auto", "ops", "c@other.example", "Training_report",
                                 "please find the training attached", attachment});
    QVERIFY2(runServing(mailer) == 0, qPrintable(folder.log()));
    QCOMPARE(server.mailFrom, QStringLiteral("training@plant.example"));
    // The list is replaced by its members where it stood. The server is given bare addresses,
    // while the To header checked below keeps the display name.
    QCOMPARE(server.recipients,
             QStringList({"a@plant.example", "b@plant.example", "c@other.example"}));
    // The length is given because the text contains zero bytes and would otherwise end at the
    // first: 1 + 7 for the user and 1 + 10 for the password make 19.
    QCOMPARE(server.authPlain, QByteArray("\0reports\0S3cret pw!", 19));
    const QJsonObject parsed = parseMessage(server.message);
    QCOMPARE(parsed["subject"].toString(), QStringLiteral("Training_report"));
    QCOMPARE(parsed["from"].toString(),
             QStringLiteral("Training Reports <training@plant.example>"));
    QCOMPARE(parsed["to"].toString(),
             QStringLiteral("Safety Desk <a@plant.example>, b@plant.example, c@other.example"));
    QCOMPARE(parsed["body"].toString().trimmed(),
             QStringLiteral("please find the training attached"));
    QCOMPARE(parsed["name"].toString(), QStringLiteral("expire list.csv"));
    QCOMPARE(QByteArray::fromBase64(parsed["file"].toString().toLatin1()), kList);
    QVERIFY2(folder.log().contains(QStringLiteral("sent")), qPrintable(folder.log()));
    // The log is an ordinary text file and must not hold the password, also when all went well.
    QVERIFY(!folder.log().contains(QStringLiteral("S3cret")));
}

void TestMailer::failuresExitNonZeroAndSayWhy_data() {
    // The test compares this word to decide what to spoil, so its spelling has to match there. A
    // word it does not know would leave everything in order, and the row would fail because the
    // mail goes out.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason");      // in the log
    QTest::addColumn<bool>("connects");       // whether the server is reached at all
    QTest::addColumn<bool>("authenticates");  // whether the credentials are offered to it
    QTest::newRow("recipient refused") << "refused"
                                       << "failed" << true << true;
    // The server's refusal goes to the log, the password it repeats masked.
    QTest::newRow("login refused") << "login refused"
                                   << "with password ********" << true << true;
    // Required by the settings but not offered: the credentials never go out in the clear.
    QTest::newRow("STARTTLS not offered") << "no starttls"
                                          << "STARTTLS" << true << false;
    QTest::newRow("no server listening") << "closed"
                                         << "failed" << false << false;
    QTest::newRow("unknown list") << "unknown list"
                                  << "neither an address nor a list" << false << false;
    QTest::newRow("list without addresses") << "empty list"
                                            << "hold no address" << false << false;
    QTest::newRow("file missing") << "no file"
                                  << "cannot be read" << false << false;
    // The first file is there and only the one after "-AND" is not. The connection must not be
    // opened even then, so all files are checked before anything is sent.
    QTest::newRow("further file missing") << "no further file"
                                          << "cannot be read" << false << false;
    QTest::newRow("settings others can read") << "open settings"
                                              << "chmod 600" << false << false;
    QTest::newRow("no -AUTO") << "no switch"
                              << "usage" << false << false;
    QTest::newRow("recipient with a line break") << "line break"
                                                 << "line break" << false << false;
}

void TestMailer::failuresExitNonZeroAndSayWhy() {
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    QFETCH(bool, connects);
    QFETCH(bool, authenticates);
    FakeSmtp server;
    // The second member of Ops is refused. The first has been accepted by then, yet the message
    // must go to nobody, as the check of "delivered" below demands.
    server.rejectRecipient = QStringLiteral("b@plant.example");
    server.refuseLogin = fault == QLatin1String("login refused");
    quint16 port = server.port();
    if (fault == QLatin1String("closed")) {
        // The system gives the probe a free port, and leaving the block closes it again. The fake
        // server goes on listening on its own port, so its count of connections must stay at zero.
        QTcpServer probe;  // a port nothing listens on once this is gone
        probe.listen(QHostAddress::LocalHost);
        port = probe.serverPort();
    }
    MailerFolder folder(
        settings(port, fault == QLatin1String("no starttls") ? QStringLiteral("starttls")
                                                             : QStringLiteral("none")),
        fault == QLatin1String("open settings")
            ? QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther
            : QFile::ReadOwner | QFile::WriteOwner);
    folder.write(QStringLiteral("expire.csv"), kList);
    QString list = folder.dir.filePath(QStringLiteral("expire.csv"));
    QStringList recipients = {QStringLiteral("ops")};
    if (fault == QLatin1String("unknown list")) recipients = {QStringLiteral("nobody")};
    // Matches "empty=" in the settings ignoring case, so the list is found but has no address to
    // give.
    if (fault == QLatin1String("empty list")) recipients = {QStringLiteral("EMPTY")};
    if (fault == QLatin1String("line break"))
        recipients = {QStringLiteral("x@y.example\r\nRCPT TO:<z@y.example>")};
    if (fault == QLatin1String("no file")) list += QStringLiteral(".gone");
    QStringList arguments =
        QStringList{"-AUTO"} + recipients +
        QStringList{"Training_report", "please find the training attached", list};
    if (fault == QLatin1String("no switch")) arguments.removeFirst();
    // Nothing writes expiring.csv in this test, while the first file exists.
    if (fault == QLatin1String("no further file"))
        arguments += QStringList{"-AND", folder.dir.filePath(QStringLiteral("expiring.csv"))};
    QProcess mailer;
    mailer.start(folder.mailer, arguments);
    const int exitCode = runServing(mailer);
    // Exactly 1 is asked for, since runServing gives -1 for a crash or a hang.
    QCOMPARE(exitCode, 1);
    QVERIFY(!server.delivered);
    // Compares both ways: a fault in the settings or arguments must be found before connecting,
    // and one that the server reports must really have come from it.
    QCOMPARE(server.connections > 0, connects);
    QCOMPARE(server.authTried, authenticates);
    const QString log = folder.log();
    QVERIFY2(log.contains(reason), qPrintable(log));
    // Each log begins with its time: 10 characters for the date, a blank and 8 for the time of day
    // make 19.
    QVERIFY2(QDateTime::fromString(log.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss")).isValid(),
             qPrintable(log));
    QVERIFY2(!log.contains(QStringLiteral("S3cret")), qPrintable(log));
}

void TestMailer::unattendedRunMailsTheExpiredList() {
    FakeSmtp server;
    TestFolder folder;
    // The program folder has blanks in its name; the run is started from another folder.
    const QString program = folder.path(QStringLiteral("Quillet Program"));
    QVERIFY(QDir().mkpath(program));
    QVERIFY(QFile::copy(QStringLiteral(QUILLET_PATH), program + QStringLiteral("/quillet")));
    QVERIFY(QFile::copy(QStringLiteral(SMTPMAILER_PATH), program + QStringLiteral("/smtpmailer")));
    QFile ini(program + QStringLiteral("/smtpmailer.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(settings(server.port()));
    ini.close();
    // Without this the mailer could refuse its settings as readable by others, and the run would
    // fail for the wrong reason.
    ini.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    const QString db = folder.createDatabase(QStringLiteral("train.fdb"), dbtools::Kind::Working);
    // This training expired in 2020, so it belongs on the list whatever the day of the run.
    dbtools::runSql(
        db, sampleEmployee() + sampleTrainer() +
                sampleTraining("1001", 1, "Knives", "2020-01-04", "2020-02-01", "First", "Yes"));
    IniFile config(program + QStringLiteral("/config.ini"));
    config.writeString(QStringLiteral("database_local"), QStringLiteral("Employee"), db);
    config.writeString(QStringLiteral("database"), QStringLiteral("field"),
                       QStringLiteral("JOBTITLE"));
    config.save();

    QProcess quillet;
    // The run starts outside the program folder. The list must still be written beside the program
    // and not here, which the two checks on expire.csv below tell apart.
    quillet.setWorkingDirectory(folder.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Both variables go, so the run can neither reach a display nor be helped by a platform chosen
    // for the tests. A scheduler has neither.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("DISPLAY"));
    quillet.setProcessEnvironment(environment);
    quillet.start(program + QStringLiteral("/quillet"), {"-EMAIL", "trainer", "ops"});
    // The mailer is started by the program and not by this test, but it connects to the server in
    // this process, which has to be served all the while.
    QCOMPARE(runServing(quillet), 0);
    const QString list = program + QStringLiteral("/expire.csv");
    QVERIFY(QFile::exists(list));
    QVERIFY(!QFile::exists(folder.path(QStringLiteral("expire.csv"))));
    // The run waited for the mailer: the mail is there once it ended.
    QVERIFY(server.delivered);
    QCOMPARE(server.recipients, QStringList({"a@plant.example", "b@plant.example"}));
    const QJsonObject parsed = parseMessage(server.message);
    QCOMPARE(parsed["subject"].toString(), QStringLiteral("Training_report"));
    QCOMPARE(parsed["name"].toString(), QStringLiteral("expire.csv"));
    QFile written(list);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray bytes = written.readAll();
    QVERIFY(bytes.contains("1001,Aoife,Dunmore,Op,Boning,Knives,04/01/2020,01/02/2020"));
    // The attachment is compared with the file on disk, so the mail carries just what the run
    // wrote.
    QCOMPARE(QByteArray::fromBase64(parsed["file"].toString().toLatin1()), bytes);

    // Without the mailer's settings no mail goes out: the run fails and says why in its log.
    QVERIFY(QFile::remove(program + QStringLiteral("/smtpmailer.ini")));
    QProcess again;
    again.setProcessEnvironment(environment);
    again.start(program + QStringLiteral("/quillet"), {"-EMAIL", "trainer", "ops"});
    QCOMPARE(runServing(again), 1);
    QFile log(program + QStringLiteral("/quillet.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString logged = QString::fromUtf8(log.readAll());
    QVERIFY2(logged.contains(QStringLiteral("was not sent: the mailer")), qPrintable(logged));

    // A mistyped mode from a scheduler is an interactive start: without a display it says so
    // and ends with 1, not with the window system's abort.
    QProcess mistyped;
    mistyped.setProcessEnvironment(environment);
    mistyped.start(program + QStringLiteral("/quillet"), {"-EMAILX", "trainer", "ops"});
    // An abort by the window system would come back from runServing as -1, not as 1.
    QCOMPARE(runServing(mistyped), 1);
    const QString said = QString::fromLocal8Bit(mistyped.readAllStandardError());
    QVERIFY2(said.contains(QStringLiteral("no display is available")), qPrintable(said));
}

// Files after the first, each introduced by "-AND", all go out, in order, each whole.
void TestMailer::sendsEveryFileGiven() {
    FakeSmtp server;
    MailerFolder folder(settings(server.port()));
    const QByteArray second = "Emp. Num.,Subject\r\n1003,Gloves\r\n";
    folder.write(QStringLiteral("expire.csv"), kList);
    folder.write(QStringLiteral("expiring soon.csv"), second);
    folder.write(QStringLiteral("third.csv"), QByteArray("x\r\n"));
    QProcess mailer;
    // The first "-and" stands where the text of the mail belongs; only the later two introduce
    // files. Their case differs to show that it does not matter.
    mailer.start(folder.mailer, {"-AUTO", "ops", "Training_report", "-and",
                                 folder.dir.filePath(QStringLiteral("expire.csv")), "-AND",
                                 folder.dir.filePath(QStringLiteral("expiring soon.csv")), "-and",
                                 folder.dir.filePath(QStringLiteral("third.csv"))});
    QVERIFY2(runServing(mailer) == 0, qPrintable(folder.log()));
    const QJsonObject parsed = parseMessage(server.message);
    // A body that reads like the switch is still the body: the files are counted from the end.
    QCOMPARE(parsed["body"].toString().trimmed(), QStringLiteral("-and"));
    const QJsonArray files = parsed["files"].toArray();
    // A wrong number ends the test here, so the loop below never reaches past the end of the
    // expected list.
    QCOMPARE(files.size(), 3);
    const QList<QPair<QString, QByteArray>> expected = {
        {"expire.csv", kList}, {"expiring soon.csv", second}, {"third.csv", "x\r\n"}};
    for (int i = 0; i < files.size(); ++i) {
        const QJsonObject file = files[i].toObject();
        QCOMPARE(file["name"].toString(), expected[i].first);
        QCOMPARE(file["type"].toString(), QStringLiteral("text/csv"));
        QCOMPARE(QByteArray::fromBase64(file["file"].toString().toLatin1()), expected[i].second);
    }
    QVERIFY2(folder.log().contains(QStringLiteral("and ")), qPrintable(folder.log()));
}

// With [report] warndays the run mails the list of those expiring soon beside the expired list;
// without it, the run is as it always was: one file, the same bytes, no second list.
void TestMailer::unattendedRunMailsWarningsAhead() {
    FakeSmtp server;
    TestFolder folder;
    const QString program = folder.path(QStringLiteral("Quillet Program"));
    QVERIFY(QDir().mkpath(program));
    QVERIFY(QFile::copy(QStringLiteral(QUILLET_PATH), program + QStringLiteral("/quillet")));
    QVERIFY(QFile::copy(QStringLiteral(SMTPMAILER_PATH), program + QStringLiteral("/smtpmailer")));
    QFile ini(program + QStringLiteral("/smtpmailer.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(settings(server.port()));
    ini.close();
    ini.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // Expiries around the run's own report date (today, 16:09:36).
    const QDate today = QDate::currentDate();
    // Makes a training that runs out the given number of days from today, so the test holds on any
    // date. The three values are filled in by one call, so a percent sign in one of them would not
    // be taken for a place to fill.
    const auto expiring = [&](const char *key, const char *subject, int days) {
        return QStringLiteral(
                   "insert into TRAINING (STAFFNO, IKEY, ASUBJECT, DDATE, EXPIRYDATE, "
                   "ACOURSETYPE, ASSESSMENT) values ('1001', %1, '%2', '2020-01-04', "
                   "'%3', 'Training', 'Yes');")
            .arg(QLatin1String(key), QLatin1String(subject),
                 today.addDays(days).toString(QStringLiteral("yyyy-MM-dd")));
    };
    const QString db = folder.createDatabase(QStringLiteral("train.fdb"), dbtools::Kind::Working);
    // One training ran out long ago, one ends in 5 days and one in 40. With warndays at 30 only
    // the middle one belongs on the second list.
    dbtools::runSql(
        db, sampleEmployee() + sampleTrainer() +
                sampleTraining("1001", 1, "Knives", "2020-01-04", "2020-02-01", "First", "Yes") +
                expiring("2", "Gloves", 5) + expiring("3", "Boots", 40));
    IniFile config(program + QStringLiteral("/config.ini"));
    config.writeString(QStringLiteral("database_local"), QStringLiteral("Employee"), db);
    config.writeString(QStringLiteral("database"), QStringLiteral("field"),
                       QStringLiteral("JOBTITLE"));
    config.save();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("DISPLAY"));
    // Runs the program once and returns its exit code. Message and flag are reset first because
    // the server appends to the one and does not clear the other; the list of recipients goes on
    // growing and is not looked at here.
    const auto run = [&] {
        server.message.clear();
        server.delivered = false;
        QProcess quillet;
        quillet.setProcessEnvironment(environment);
        quillet.start(program + QStringLiteral("/quillet"), {"-EMAIL", "trainer", "ops"});
        return runServing(quillet);
    };
    const auto readFile = [](const QString &path) {
        return readWholeFile(path, QByteArray("<missing>"));
    };
    const QString expiredList = program + QStringLiteral("/expire.csv");
    const QString expiringList = program + QStringLiteral("/expiring.csv");

    QCOMPARE(run(), 0);
    QVERIFY(server.delivered);
    // Kept from the run without warndays, so that the second run can be held against it.
    const QByteArray before = readFile(expiredList);
    QJsonArray files = parseMessage(server.message)["files"].toArray();
    QCOMPARE(files.size(), 1);
    QCOMPARE(files[0].toObject()["name"].toString(), QStringLiteral("expire.csv"));
    QVERIFY(!QFile::exists(expiringList));

    IniFile warned(program + QStringLiteral("/config.ini"));
    warned.writeString(QStringLiteral("report"), QStringLiteral("warndays"), QStringLiteral("30"));
    warned.save();
    QCOMPARE(run(), 0);
    QVERIFY(server.delivered);
    // Asking for warnings must not change a byte of the expired list.
    QCOMPARE(readFile(expiredList), before);
    const QByteArray ahead = readFile(expiringList);
    // The expired list's form: its header, then the line of the training due in five days only.
    QCOMPARE(ahead.left(ahead.indexOf('\n')), before.left(before.indexOf('\n')));
    // Trimming removes the final line end, which would otherwise give an empty last part. What
    // remains is the header and one line, so neither Knives nor Boots got in.
    const QList<QByteArray> lines = ahead.trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    QVERIFY2(
        lines[1].startsWith("1001,Aoife,Dunmore,Op,Boning,Gloves,04/01/2020," +
                            today.addDays(5).toString(QStringLiteral("dd/MM/yyyy")).toLatin1()),
        lines[1].constData());
    files = parseMessage(server.message)["files"].toArray();
    QCOMPARE(files.size(), 2);
    QCOMPARE(files[0].toObject()["name"].toString(), QStringLiteral("expire.csv"));
    // The expired list goes first and the warnings second, each with the bytes of its file on
    // disk.
    QCOMPARE(QByteArray::fromBase64(files[0].toObject()["file"].toString().toLatin1()), before);
    QCOMPARE(files[1].toObject()["name"].toString(), QStringLiteral("expiring.csv"));
    QCOMPARE(QByteArray::fromBase64(files[1].toObject()["file"].toString().toLatin1()), ahead);
}

// Creates the application object that the sockets, timers and event loops of these tests depend
// on.
QTEST_MAIN(TestMailer)
#include "tst_mailer.moc"
