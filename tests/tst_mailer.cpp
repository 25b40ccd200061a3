// The mailer companion against a small SMTP server started here, and the whole unattended
// e-mail run of the real program delivering its expired list through it.
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include "core/inifile.h"
#include "samplerows.h"
#include "testfolder.h"
#include "wholefile.h"

namespace {

// A certificate for 127.0.0.1 made once per run, its own authority: the mailer is given it as
// its cafile, so TLS is verified as with a real server.
struct TestCertificate {
    QString file;  // PEM, for the mailer
    QSslCertificate certificate;
    // Null when openssl is missing or failed, because the key is then read from nothing.
    // FakeSmtp's constructor checks this before it serves TLS.
    QSslKey key;
};

const TestCertificate &testCertificate() {
    // Static like the result, so the folder stays until the process ends: the mailer is a separate
    // program and opens the certificate by its path. It is declared first because the initialiser
    // below writes into it.
    static QTemporaryDir dir;
    static const TestCertificate made = [] {
        TestCertificate made;
        made.file = dir.filePath(QStringLiteral("cert.pem"));
        const QString keyFile = dir.filePath(QStringLiteral("key.pem"));
        QProcess openssl;
        // The mailer connects by number, so the address has to stand in subjectAltName as an IP
        // entry for the certificate to match. The key is written without a passphrase (-nodes),
        // since nobody could type one here.
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                       "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                       "subjectAltName=IP:127.0.0.1", "-keyout", keyFile, "-out", made.file});
        openssl.waitForFinished();
        made.certificate = QSslCertificate(readWholeFile(made.file));
        // The algorithm has to agree with the -newkey ec above; read as another kind, the key
        // would come out null.
        made.key = QSslKey(readWholeFile(keyFile), QSsl::Ec);
        return made;
    }();
    return made;
}

// Hands out every connection as a QSslSocket, so that any of them can turn to TLS.
class SslListener : public QTcpServer {
protected:
    // QTcpServer would make a plain QTcpSocket here, which cannot be turned to TLS later. An
    // override has to call addPendingConnection() itself, or nextPendingConnection() never returns
    // the socket.
    void incomingConnection(qintptr descriptor) override {
        auto *socket = new QSslSocket(this);
        if (socket->setSocketDescriptor(descriptor))
            addPendingConnection(socket);
        else
            delete socket;
    }
};

// Speaks just enough SMTP to take one message at a time, and remembers what it was told.
class FakeSmtp : public QObject {
    Q_OBJECT
public:
    // None never offers TLS. StartTls begins in the clear, offers it in the EHLO answer and
    // switches on command. FromTheStart encrypts before the greeting.
    enum class Tls { None, StartTls, FromTheStart };

    QString rejectRecipient;     // RCPT TO this address is refused
    bool offerLogin = true;      // AUTH in the answer to EHLO
    bool refuseLogin = false;    // AUTH is answered 535, echoing the password it was given
    bool authTried = false;      // whether the credentials were offered
    bool authEncrypted = false;  // whether they came over TLS
    QByteArray authPlain;        // decoded AUTH PLAIN credentials: "\0user\0password"
    QString mailFrom;
    // In the order they were given, without the refused one. These are the envelope's bare
    // addresses, which need not look like the To header.
    QStringList recipients;
    // Lines are only ever appended, so a test that receives a second message has to clear this
    // first, as unattendedRunMailsWarningsAhead() does.
    QByteArray message;  // the DATA, dot-stuffing undone
    // Counted as soon as a connection is taken up, before TLS or any command, so 0 proves that the
    // mailer stopped without reaching the server.
    int connections = 0;
    // Set at the dot that ends the message and not taken back here; a test with several runs
    // resets it between them.
    bool delivered = false;

    explicit FakeSmtp(Tls tls = Tls::None) : m_tls(tls) {
        // On failure the macro returns from the constructor, so the server never listens and
        // port() gives 0.
        if (tls != Tls::None) QVERIFY2(!testCertificate().key.isNull(), "no test certificate");
        // No port is named, so the system picks a free one and tests can run side by side; port()
        // tells which to put into the settings.
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so all are taken. The cast
            // holds because SslListener adds nothing but QSslSocket objects.
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(static_cast<QSslSocket *>(socket));
        });
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    static void encrypt(QSslSocket *socket) {
        // Certificate and key have to be in place before the handshake starts.
        // startServerEncryption() only begins it; the encrypted() signal tells when it is done.
        socket->setLocalCertificate(testCertificate().certificate);
        socket->setPrivateKey(testCertificate().key);
        socket->startServerEncryption();
    }

    // Runs once per connection and returns at once; the dialogue then goes on in the readyRead
    // handler. What the client says ends up in the public fields, which all connections share.
    void serve(QSslSocket *socket) {
        ++connections;
        if (m_tls == Tls::FromTheStart) {
            // With TLS from the start the greeting has to wait for the handshake, as the client
            // expects nothing readable before it. The signal is connected before encrypt() so that
            // it cannot be missed.
            connect(socket, &QSslSocket::encrypted, socket,
                    [socket] { socket->write("220 fake ESMTP\r\n"); });
            encrypt(socket);
        } else {
            socket->write("220 fake ESMTP\r\n");
        }
        // The two flags belong to this connection and are needed long after serve() has returned,
        // so the handler holds them through shared pointers copied into it.
        auto inData = std::make_shared<bool>(false);
        auto inAuth = std::make_shared<bool>(false);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, inData, inAuth] {
            // One signal may bring several lines or only part of one. Whole lines are handled in
            // turn, and a partial one stays in the socket's buffer until the rest arrives.
            while (socket->canReadLine()) {
                QByteArray line = socket->readLine();
                line.chop(line.endsWith("\r\n") ? 2 : 1);
                if (*inAuth) {  // the credentials after "334"
                    *inAuth = false;
                    authPlain = QByteArray::fromBase64(line);
                    socket->write(loginAnswer());
                    continue;
                }
                // Asked before the verbs are looked at: a line of the message that happens to
                // begin with MAIL or QUIT is text and no command.
                if (*inData) {
                    if (line == ".") {
                        *inData = false;
                        delivered = true;
                        socket->write("250 queued\r\n");
                    } else {
                        // A sender doubles a dot at the start of a line so that the line is not
                        // taken for the end; ..x therefore becomes .x again. The line end chopped
                        // off above is put back.
                        message += (line.startsWith("..") ? line.mid(1) : line) + "\r\n";
                    }
                    continue;
                }
                // Four letters are enough for the commands with arguments, as in RCPT TO. STARTTLS
                // is longer than that, so its branch compares the whole line.
                const QByteArray verb = line.left(4).toUpper();
                if (verb == "EHLO" || verb == "HELO") {
                    // A dash after the code says that more lines follow and a blank marks the last
                    // one, so the 8BITMIME line has to stay at the end whatever is offered before
                    // it.
                    QByteArray answer = "250-fake\r\n";
                    // Once encrypted, STARTTLS is no longer offered; the client greets again after
                    // the switch and gets the shorter answer.
                    if (m_tls == Tls::StartTls && !socket->isEncrypted())
                        answer += "250-STARTTLS\r\n";
                    if (offerLogin) answer += "250-AUTH PLAIN\r\n";
                    socket->write(answer + "250 8BITMIME\r\n");
                } else if (line.toUpper() == "STARTTLS" && m_tls == Tls::StartTls) {
                    socket->write("220 go ahead\r\n");
                    // The go-ahead has to leave in the clear before the handshake begins, because
                    // the client waits for it before it starts TLS.
                    socket->flush();
                    encrypt(socket);
                } else if (verb == "AUTH" && offerLogin) {
                    // Noted before the credentials are looked at, so a login that is refused
                    // afterwards still counts as tried.
                    authTried = true;
                    authEncrypted = socket->isEncrypted();
                    // "AUTH PLAIN " is 11 characters long, so this is what follows it. A client
                    // may send the credentials on the same line, or wait for the 334 and send them
                    // as the next line; both ways are taken.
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
                    // Only this one recipient is refused; the dialogue goes on, and it is for the
                    // mailer to decide whether the message still goes to the others.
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
                    socket->disconnectFromHost();
                } else if (verb == "RSET" || verb == "NOOP") {
                    socket->write("250 ok\r\n");
                } else {
                    socket->write("502 not here\r\n");
                }
            }
        });
        // Deleted later and not at once, because the signal comes from the socket itself, which is
        // still at work when it arrives.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    // A careless server repeats the credentials it refuses.
    QByteArray loginAnswer() const {
        if (!refuseLogin) return "235 ok\r\n";
        // Splitting "\0user\0password" at the zero bytes gives an empty part, the user and the
        // password, hence indexes 1 and 2. value() gives an empty text when a part is missing.
        return "535 5.7.8 authentication failed for " + authPlain.split('\0').value(1) +
               " with password " + authPlain.split('\0').value(2) + "\r\n";
    }

    Tls m_tls;
    SslListener m_server;
};

// The message as a real mail parser reads it (Python's email package).
QJsonObject parseMessage(const QByteArray &message) {
    QTemporaryFile file;
    file.open();
    file.write(message);
    // Closing writes out what is buffered, so that Python sees the whole message. The file itself
    // stays until the object goes at the end of the function.
    file.close();
    QProcess python;
    // The script looks at the parts that hold no others: the first text/plain one is the body, and
    // those with a file name are the attachments. name and file describe the first attachment,
    // files all of them. Contents travel as base64, so any bytes survive the JSON.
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
    // When Python is missing or fails, there is no output and the object is empty, so the callers'
    // comparisons fail on empty values.
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// Runs a program and serves the fake server meanwhile; its exit code, or -1 when it hangs.
int runServing(QProcess &process, int timeoutMs = 60000) {
    if (!process.waitForStarted()) return -1;
    // The fake server lives in this thread and answers only while events are processed. A blocking
    // waitForFinished() would leave the mailer waiting for a reply that never comes, so a local
    // event loop runs until the process ends.
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    // The process may have ended already, with its finished signal gone by; entering the loop then
    // would mean waiting for the whole timeout.
    if (process.state() != QProcess::NotRunning) loop.exec();
    // Still running here means that the timer ended the loop. The process is killed and waited
    // for, so that it does not outlive the call.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    // A crash gives -1 as well, so it cannot pass for the exit code 1 that the tests expect of a
    // reported failure.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// A folder with a copy of the mailer and its settings.
struct MailerFolder {
    QTemporaryDir dir;
    QString mailer;
    explicit MailerFolder(const QByteArray &ini,
                          QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner) {
        mailer = dir.filePath(QStringLiteral("smtpmailer"));
        // The mailer is run from a copy so that its settings and its log lie beside it in a folder
        // of the test's own.
        QFile::copy(QStringLiteral(SMTPMAILER_PATH), mailer);
        write(QStringLiteral("smtpmailer.ini"), ini);
        // Set explicitly because the mailer turns down settings that others can read; the mode a
        // new file gets from the umask might let them.
        QFile::setPermissions(dir.filePath(QStringLiteral("smtpmailer.ini")), permissions);
    }
    void write(const QString &name, const QByteArray &bytes) const {
        writeWholeFile(dir.filePath(name), bytes);
    }
    QString log() const {
        return QString::fromUtf8(readWholeFile(dir.filePath(QStringLiteral("smtpmailer.log"))));
    }
};

// The mailer's login in smtpmailer.ini.
const QByteArray kLogin = "user=reports\r\npassword=\"S3cret pw!\"\r\n";

// smtpmailer.ini for the fake server, with the test certificate as the authority under TLS.
QByteArray settings(quint16 port, const QString &tls = QStringLiteral("none"),
                    const QByteArray &login = QByteArray()) {
    // The address, port and TLS mode are filled in before the login is appended, so a percent sign
    // in a login would stay as it is.
    QByteArray ini = QStringLiteral(
                         "; mail settings\r\n[SMTP]\r\nserver=127.0.0.1\r\nport=%1\r\ntls=%2\r\n"
                         "from=Training Reports <training@plant.example>\r\n")
                         .arg(port)
                         .arg(tls)
                         .toUtf8() +
                     login;
    // The login and this line belong to [SMTP], so both have to be added before the [lists]
    // header; after it they would be read as list names.
    if (tls != QLatin1String("none")) ini += "cafile=" + testCertificate().file.toUtf8() + "\r\n";
    // Ops mixes an address with a display name and a bare one, and the tests ask for it in other
    // cases. The list empty is there for the row about a list without addresses.
    return ini + "[lists]\r\nOps = Safety Desk <a@plant.example>; b@plant.example\r\nempty=\r\n";
}

// The mark, the control character 0B, the doubled quotes and the UTF-8 letter would not all
// survive a conversion as text, so an equal result shows that the attachment went through byte for
// byte.
const QByteArray kList =
    "\xEF\xBB\xBF"
    "Emp. Num.,\"Subject\x0b\"\r\n1001,\"Knives, sharp\"\r\n"
    "1002,Zo\xC3\xAB's \"\"boots\"\"\r\n";

// A program folder with blanks in its name, holding copies of quillet and the mailer, the
// mailer's settings and a working database: employee 1001 with an expired training of Knives,
// and the rows given.
struct ProgramFolder {
    TestFolder folder;
    QString program;

    explicit ProgramFolder(const QByteArray &mailerSettings, const QString &moreRows = {}) {
        // quillet and the mailer stand side by side here, with settings, logs and lists around
        // them. The database lies in the outer folder.
        program = folder.path(QStringLiteral("Quillet Program"));
        QDir().mkpath(program);
        QFile::copy(QStringLiteral(QUILLET_PATH), file(QStringLiteral("quillet")));
        QFile::copy(QStringLiteral(SMTPMAILER_PATH), file(QStringLiteral("smtpmailer")));
        writeMailerSettings(mailerSettings);
        const QString db =
            folder.createDatabase(QStringLiteral("train.fdb"), dbtools::Kind::Working);
        dbtools::runSql(db, sampleEmployee() + sampleTrainer() +
                                sampleTraining("1001", 1, "Knives", "2020-01-04", "2020-02-01",
                                               "First", "Yes") +
                                moreRows);
        // config.ini is written through IniFile and holds only the database path and the field
        // name. With no [report] section, a run makes the expired list alone until a test adds
        // warndays.
        IniFile config(file(QStringLiteral("config.ini")));
        config.writeString(QStringLiteral("database_local"), QStringLiteral("Employee"), db);
        config.writeString(QStringLiteral("database"), QStringLiteral("field"),
                           QStringLiteral("JOBTITLE"));
        config.save();
    }
    QString file(const QString &name) const { return program + QLatin1Char('/') + name; }
    void writeMailerSettings(const QByteArray &ini) const {
        writeWholeFile(file(QStringLiteral("smtpmailer.ini")), ini);
        // Repeated at every call, since a test may have removed the file and the new one would get
        // its mode from the umask.
        QFile::setPermissions(file(QStringLiteral("smtpmailer.ini")),
                              QFile::ReadOwner | QFile::WriteOwner);
    }
    QString log(const QString &name) const { return QString::fromUtf8(readWholeFile(file(name))); }
    // Runs quillet as a scheduler would, without a display, serving the fake server meanwhile.
    int run(const QStringList &arguments, const QString &workingDirectory = QString()) const {
        QProcess quillet;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The variable may be set for the tests themselves, for instance to run them offscreen;
        // inherited, it would hide that quillet needs a display where it should not.
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.remove(QStringLiteral("DISPLAY"));
        quillet.setProcessEnvironment(environment);
        if (!workingDirectory.isEmpty()) quillet.setWorkingDirectory(workingDirectory);
        quillet.start(file(QStringLiteral("quillet")), arguments);
        // Served through the event loop, because quillet starts the mailer, and the mailer talks
        // to the fake server in this process.
        return runServing(quillet);
    }
};

}  // namespace

// Each test starts its own FakeSmtp on its own port and runs the real program as a separate
// process against it. The outcome is judged from outside: the exit code, what the server was told,
// and the logs beside the programs.
class TestMailer : public QObject {
    Q_OBJECT
private slots:
    void sendsTheFileToEveryRecipient();
    void logsInOnlyUnderTls_data();
    void logsInOnlyUnderTls();
    void failuresExitNonZeroAndSayWhy_data();
    void failuresExitNonZeroAndSayWhy();
    void unattendedRunMailsTheExpiredList();
    void unattendedRunMailsEveryRecipient_data();
    void unattendedRunMailsEveryRecipient();
    void sendsEveryFileGiven();
    void unattendedRunMailsWarningsAhead();
};

void TestMailer::sendsTheFileToEveryRecipient() {
    FakeSmtp server(FakeSmtp::Tls::StartTls);
    MailerFolder folder(settings(server.port(), QStringLiteral("starttls"), kLogin));
    // The blank in the name shows that the path stays one argument and that the name arrives whole
    // in the message.
    const QString attachment = folder.dir.filePath(QStringLiteral("expire list.csv"));
    folder.write(QStringLiteral("expire list.csv"), kList);
    QProcess mailer;
    // After the switch come the recipients, as many as there are, then subject, body and file.
    // Both -auto and ops are in another case than the program's usage and the settings have them.
    mailer.start(folder.mailer, {"-auto", "ops", "c@other.example", "Training_report",
                                 "please find the training attached", attachment});
    QVERIFY2(runServing(mailer) == 0, qPrintable(folder.log()));
    QCOMPARE(server.mailFrom, QStringLiteral("training@plant.example"));
    // The list name is replaced by its addresses in place, so its two come first and the plain
    // address after them. Display names are left out in the envelope.
    QCOMPARE(server.recipients,
             QStringList({"a@plant.example", "b@plant.example", "c@other.example"}));
    // The length is given because the text holds zero bytes and would otherwise end at the first:
    // 1 + 7 for the user, 1 + 10 for the password, 19 in all. The quotes round the password in the
    // settings are not part of it.
    QCOMPARE(server.authPlain, QByteArray("\0reports\0S3cret pw!", 19));
    QVERIFY(server.authEncrypted);
    const QJsonObject parsed = parseMessage(server.message);
    QCOMPARE(parsed["subject"].toString(), QStringLiteral("Training_report"));
    QCOMPARE(parsed["from"].toString(),
             QStringLiteral("Training Reports <training@plant.example>"));
    // The header keeps the display name that the envelope drops, and lists the recipients in the
    // same order.
    QCOMPARE(parsed["to"].toString(),
             QStringLiteral("Safety Desk <a@plant.example>, b@plant.example, c@other.example"));
    QCOMPARE(parsed["body"].toString().trimmed(),
             QStringLiteral("please find the training attached"));
    QCOMPARE(parsed["name"].toString(), QStringLiteral("expire list.csv"));
    QCOMPARE(QByteArray::fromBase64(parsed["file"].toString().toLatin1()), kList);
    QVERIFY2(folder.log().contains(QStringLiteral("sent")), qPrintable(folder.log()));
    QVERIFY(!folder.log().contains(QStringLiteral("S3cret")));
}

// A login goes out only under TLS, and a login the settings ask for is never skipped.
void TestMailer::logsInOnlyUnderTls_data() {
    QTest::addColumn<int>("serverTls");  // FakeSmtp::Tls
    QTest::addColumn<bool>("offerLogin");
    QTest::addColumn<QString>("tls");       // in smtpmailer.ini
    QTest::addColumn<QByteArray>("login");  // in smtpmailer.ini
    QTest::addColumn<int>("connections");
    QTest::addColumn<bool>("delivered");  // and logged in, when a login is set
    QTest::addColumn<QString>("said");    // in smtpmailer.log
    // The column holds an int, so the enum values are converted here and turned back when the test
    // builds its server.
    const int none = int(FakeSmtp::Tls::None), starttls = int(FakeSmtp::Tls::StartTls),
              fromTheStart = int(FakeSmtp::Tls::FromTheStart);
    QTest::newRow("STARTTLS") << starttls << true << "starttls" << kLogin << 1 << true << "sent";
    QTest::newRow("TLS from the start")
        << fromTheStart << true << "ssl" << kLogin << 1 << true << "sent";
    // The server offers the login in the clear; it is refused before any connection.
    QTest::newRow("no TLS, with a login")
        << none << true << "none" << kLogin << 0 << false
        << "sets a login (user=reports) with tls=none, so user name and password would cross "
           "the network unencrypted";
    // This login holds no user=, so the test counts it as no login; the mailer still has to stop
    // before connecting, instead of sending without the password it was given.
    QTest::newRow("a password without a user")
        << none << true << "none" << QByteArray("password=pw\r\n") << 0 << false
        << "sets a password but no user";
    // The mail library would go on without it: stopped before the message, and said.
    QTest::newRow("login set, none offered")
        << starttls << false << "starttls" << kLogin << 1 << false
        << "127.0.0.1:%1 offers no login (no AUTH in its answer to EHLO), but smtpmailer.ini "
           "sets user=reports; nothing was sent";
    // With no login in the settings a server without AUTH is no obstacle, and the message goes out
    // in the clear.
    QTest::newRow("no login set, none offered")
        << none << false << "none" << QByteArray() << 1 << true << "sent";
}

void TestMailer::logsInOnlyUnderTls() {
    QFETCH(int, serverTls);
    QFETCH(bool, offerLogin);
    QFETCH(QString, tls);
    QFETCH(QByteArray, login);
    QFETCH(int, connections);
    QFETCH(bool, delivered);
    QFETCH(QString, said);
    FakeSmtp server{FakeSmtp::Tls(serverTls)};
    server.offerLogin = offerLogin;
    MailerFolder folder(settings(server.port(), tls, login));
    folder.write(QStringLiteral("expire.csv"), kList);
    QProcess mailer;
    mailer.start(folder.mailer, {"-AUTO", "ops", "Training_report", "body",
                                 folder.dir.filePath(QStringLiteral("expire.csv"))});
    // In this table a run either delivers and ends with 0 or stops and ends with 1.
    QCOMPARE(runServing(mailer), delivered ? 0 : 1);
    QCOMPARE(server.connections, connections);
    QCOMPARE(server.delivered, delivered);
    // Where the server was reached but offers no login, the mailer has to give up after EHLO,
    // before the MAIL command that would set this field.
    if (!delivered) QVERIFY(server.mailFrom.isEmpty());  // not one step of the message
    const bool loginSet = login.contains("user=");
    // In the rows that stop, the credentials are never offered, so a login is tried exactly where
    // one is set and the message arrives.
    QCOMPARE(server.authTried, delivered && loginSet);
    if (server.authTried) {
        QVERIFY(server.authEncrypted);
        QCOMPARE(server.authPlain, QByteArray("\0reports\0S3cret pw!", 19));
    }
    const QString log = folder.log();
    // The port is known only now, so the expected text carries %1 in its place; the rows without
    // it are left unchanged by the replacement.
    QVERIFY2(
        log.contains(QString(said).replace(QLatin1String("%1"), QString::number(server.port()))),
        qPrintable(log));
    QVERIFY2(!log.contains(QStringLiteral("S3cret")), qPrintable(log));
}

void TestMailer::failuresExitNonZeroAndSayWhy_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason");      // in the log
    QTest::addColumn<bool>("connects");       // whether the server is reached at all
    QTest::addColumn<bool>("authenticates");  // whether the credentials are offered to it
    // The server takes the first address of the list and refuses the second, and still nothing may
    // be delivered: the message goes to all recipients or to none.
    QTest::newRow("recipient refused") << "refused"
                                       << "failed" << true << false;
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
    QTest::newRow("separators only") << "separators"
                                     << "no recipient given" << false << false;
    QTest::newRow("file missing") << "no file"
                                  << "cannot be read" << false << false;
    // The first file is there and only the one after -AND is missing. The mailer has to find this
    // out before it connects, not after a message with half its files.
    QTest::newRow("further file missing") << "no further file"
                                          << "cannot be read" << false << false;
    QTest::newRow("settings others can read") << "open settings"
                                              << "chmod 600" << false << false;
    QTest::newRow("no -AUTO") << "no switch"
                              << "usage" << false << false;
    // A line break would end the RCPT command and let the rest of the address stand as a command
    // of its own, so the mailer refuses it before connecting.
    QTest::newRow("recipient with a line break") << "line break"
                                                 << "line break" << false << false;
}

void TestMailer::failuresExitNonZeroAndSayWhy() {
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    QFETCH(bool, connects);
    QFETCH(bool, authenticates);
    // A login needs TLS; the server offers STARTTLS where the login is tried.
    const bool login =
        fault == QLatin1String("login refused") || fault == QLatin1String("open settings");
    // Only the row with the refused login gets as far as TLS. The one with open settings sets a
    // login too, but stops before connecting, so the kind of server does not matter there.
    FakeSmtp server(fault == QLatin1String("login refused") ? FakeSmtp::Tls::StartTls
                                                            : FakeSmtp::Tls::None);
    server.rejectRecipient = QStringLiteral("b@plant.example");
    server.refuseLogin = fault == QLatin1String("login refused");
    quint16 port = server.port();
    if (fault == QLatin1String("closed")) {
        // The probe has the system choose a free port and gives it up at the end of this block.
        // The fake server keeps running on its own port, so its connection count stays 0.
        QTcpServer probe;  // a port nothing listens on once this is gone
        probe.listen(QHostAddress::LocalHost);
        port = probe.serverPort();
    }
    // With tls=starttls against a server that never offers it, the row "no starttls" has the
    // mailer connect and then give up.
    MailerFolder folder(
        settings(port,
                 login || fault == QLatin1String("no starttls") ? QStringLiteral("starttls")
                                                                : QStringLiteral("none"),
                 login ? kLogin : QByteArray()),
        fault == QLatin1String("open settings")
            ? QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther
            : QFile::ReadOwner | QFile::WriteOwner);
    folder.write(QStringLiteral("expire.csv"), kList);
    QString list = folder.dir.filePath(QStringLiteral("expire.csv"));
    QStringList recipients = {QStringLiteral("ops")};
    if (fault == QLatin1String("unknown list")) recipients = {QStringLiteral("nobody")};
    if (fault == QLatin1String("empty list")) recipients = {QStringLiteral("EMPTY")};
    if (fault == QLatin1String("separators")) recipients = {QStringLiteral(",;"), "; ,"};
    if (fault == QLatin1String("line break"))
        recipients = {QStringLiteral("x@y.example\r\nRCPT TO:<z@y.example>")};
    if (fault == QLatin1String("no file")) list += QStringLiteral(".gone");
    // The same order as a real call: switch, recipients, subject, body, file. The faults change
    // one part each, and the separators row gives two words that both hold no address.
    QStringList arguments =
        QStringList{"-AUTO"} + recipients +
        QStringList{"Training_report", "please find the training attached", list};
    if (fault == QLatin1String("no switch")) arguments.removeFirst();
    // Added after the first file, where the mailer takes pairs of -AND and a path.
    if (fault == QLatin1String("no further file"))
        arguments += QStringList{"-AND", folder.dir.filePath(QStringLiteral("expiring.csv"))};
    QProcess mailer;
    mailer.start(folder.mailer, arguments);
    const int exitCode = runServing(mailer);
    // Exactly 1: a hang or a crash comes back from runServing() as -1 and must not count as a
    // reported failure.
    QCOMPARE(exitCode, 1);
    QVERIFY(!server.delivered);
    QCOMPARE(server.connections > 0, connects);
    QCOMPARE(server.authTried, authenticates);
    const QString log = folder.log();
    QVERIFY2(log.contains(reason), qPrintable(log));
    // The log line opens with a time such as 2020-01-04 16:09:36, which is 19 characters long; an
    // empty log fails here too.
    QVERIFY2(QDateTime::fromString(log.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss")).isValid(),
             qPrintable(log));
    QVERIFY2(!log.contains(QStringLiteral("S3cret")), qPrintable(log));
}

void TestMailer::unattendedRunMailsTheExpiredList() {
    FakeSmtp server;
    ProgramFolder folder(settings(server.port()));
    // Started from another folder than the program's.
    QCOMPARE(folder.run({"-EMAIL", "trainer", "ops"}, folder.folder.path()), 0);
    // The list belongs in the program's folder whatever folder the run was started from, and the
    // line after the next checks that the working folder stays free of it.
    const QString list = folder.file(QStringLiteral("expire.csv"));
    QVERIFY(QFile::exists(list));
    QVERIFY(!QFile::exists(folder.folder.path(QStringLiteral("expire.csv"))));
    // The run waited for the mailer: the mail is there once it ended.
    QVERIFY(server.delivered);
    QCOMPARE(server.recipients, QStringList({"a@plant.example", "b@plant.example"}));
    const QJsonObject parsed = parseMessage(server.message);
    QCOMPARE(parsed["subject"].toString(), QStringLiteral("Training_report"));
    QCOMPARE(parsed["name"].toString(), QStringLiteral("expire.csv"));
    const QByteArray bytes = readWholeFile(list);
    // The database holds 2020-01-04 and 2020-02-01; the list writes them with the day first, as
    // 04/01/2020 and 01/02/2020.
    QVERIFY(bytes.contains("1001,Aoife,Dunmore,Op,Boning,Knives,04/01/2020,01/02/2020"));
    // The attachment is compared with the file on disk, so what was mailed is exactly what the run
    // left behind.
    QCOMPARE(QByteArray::fromBase64(parsed["file"].toString().toLatin1()), bytes);

    // Without the mailer's settings no mail goes out: the run fails and its log says why, in
    // the mailer's words.
    QVERIFY(QFile::remove(folder.file(QStringLiteral("smtpmailer.ini"))));
    QCOMPARE(folder.run({"-EMAIL", "trainer", "ops"}), 1);
    QString logged = folder.log(QStringLiteral("quillet.log"));
    QVERIFY2(logged.contains(QStringLiteral("was not sent: the mailer")) &&
                 logged.contains(QStringLiteral("exit code 1. smtpmailer: the settings file")),
             qPrintable(logged));

    // Nor with a login that would go out in the clear.
    folder.writeMailerSettings(settings(server.port(), QStringLiteral("none"), kLogin));
    // Remembered because the first run already connected; the count must not rise in a run that
    // stops before the network.
    const int connections = server.connections;
    QCOMPARE(folder.run({"-EMAIL", "trainer", "ops"}), 1);
    QCOMPARE(server.connections, connections);
    logged = folder.log(QStringLiteral("quillet.log"));
    // The log grows with every run, so only its last line speaks for this one. It is trimmed
    // first, as the final line break would make the last section empty.
    const QString last = logged.trimmed().section(QLatin1Char('\n'), -1);
    QVERIFY2(last.contains(QStringLiteral("exit code 1. smtpmailer: smtpmailer.ini sets a login "
                                          "(user=reports) with tls=none")),
             qPrintable(logged));
    // Only what the mailer said in this run, not what its log held before.
    QVERIFY2(!last.contains(QStringLiteral("cannot be read")), qPrintable(logged));

    // A mistyped mode from a scheduler is an interactive start: without a display it says so
    // and ends with 1, not with the window system's abort.
    QProcess mistyped;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("DISPLAY"));
    mistyped.setProcessEnvironment(environment);
    // Started directly and not through run(), because the message is expected on standard error,
    // which run() does not hand out.
    mistyped.start(folder.file(QStringLiteral("quillet")), {"-EMAILX", "trainer", "ops"});
    QCOMPARE(runServing(mistyped), 1);
    const QString said = QString::fromLocal8Bit(mistyped.readAllStandardError());
    QVERIFY2(said.contains(QStringLiteral("no display is available")), qPrintable(said));
}

// Every word after the user code names recipients; a word may hold several, and list names
// expand as in the mailer's settings.
void TestMailer::unattendedRunMailsEveryRecipient_data() {
    QTest::addColumn<QStringList>("words");       // after "-EMAIL trainer"
    // These are the bare addresses of the envelope in the order sent, while the next column has
    // the header's form with display names.
    QTest::addColumn<QStringList>("recipients");  // as the server was told them
    QTest::addColumn<QString>("to");              // the message's To header
    QTest::newRow("two words") << QStringList{"a@x.example", "b@y.example"}
                               << QStringList{"a@x.example", "b@y.example"}
                               << "a@x.example, b@y.example";
    QTest::newRow("commas and semicolons in one word")
        << QStringList{"a@x.example,b@y.example; c@z.example"}
        << QStringList{"a@x.example", "b@y.example", "c@z.example"}
        << "a@x.example, b@y.example, c@z.example";
    // The blank inside a single argument parts the addresses just as commas and semicolons do.
    QTest::newRow("one argument of several words")
        << QStringList{"a@x.example b@y.example"} << QStringList{"a@x.example", "b@y.example"}
        << "a@x.example, b@y.example";
    // An address the list holds too is sent to once.
    QTest::newRow("a list among them")
        << QStringList{"c@z.example;", "OPS", "B@plant.example"}
        << QStringList{"c@z.example", "a@plant.example", "b@plant.example"}
        << "c@z.example, Safety Desk <a@plant.example>, b@plant.example";
}

void TestMailer::unattendedRunMailsEveryRecipient() {
    QFETCH(QStringList, words);
    QFETCH(QStringList, recipients);
    QFETCH(QString, to);
    FakeSmtp server;
    ProgramFolder folder(settings(server.port()));
    QCOMPARE(folder.run(QStringList{"-EMAIL", "trainer"} + words), 0);
    QCOMPARE(server.recipients, recipients);
    const QJsonObject parsed = parseMessage(server.message);
    QCOMPARE(parsed["to"].toString(), to);
    QCOMPARE(parsed["name"].toString(), QStringLiteral("expire.csv"));
    // Both logs name the addresses used.
    const QString sent = QStringLiteral("sent %1 to %2")
                             .arg(QDir::toNativeSeparators(folder.file("expire.csv")), to);
    const QString mailerLog = folder.log(QStringLiteral("smtpmailer.log"));
    QVERIFY2(mailerLog.contains(sent), qPrintable(mailerLog));
    const QString logged = folder.log(QStringLiteral("quillet.log"));
    // quillet repeats the mailer's own line in its log, so the addresses can be found there
    // without opening the second log.
    QVERIFY2(logged.contains(QStringLiteral("was mailed. smtpmailer: ") + sent),
             qPrintable(logged));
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
    // Read from the left: switch, list, subject, body, first file, then two pairs of switch and
    // file. The first -and stands in the body's place, right before a path, where it looks just
    // like a switch that introduces a file.
    mailer.start(folder.mailer, {"-AUTO", "ops", "Training_report", "-and",
                                 folder.dir.filePath(QStringLiteral("expire.csv")), "-AND",
                                 folder.dir.filePath(QStringLiteral("expiring soon.csv")), "-and",
                                 folder.dir.filePath(QStringLiteral("third.csv"))});
    QVERIFY2(runServing(mailer) == 0, qPrintable(folder.log()));
    const QJsonObject parsed = parseMessage(server.message);
    // A body that reads like the switch is still the body: the files are counted from the end.
    QCOMPARE(parsed["body"].toString().trimmed(), QStringLiteral("-and"));
    const QJsonArray files = parsed["files"].toArray();
    // Checked before the loop, which runs over the files received and would otherwise go past the
    // end of the expected list.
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
    // Expiries around the run's own report date (today, 16:09:36).
    const QDate today = QDate::currentDate();
    // Builds the insert for one training that expires the given number of days from today, so the
    // rows keep their distance to the report date on whatever day the test runs.
    const auto expiring = [&](const char *key, const char *subject, int days) {
        return QStringLiteral(
                   "insert into TRAINING (STAFFNO, IKEY, ASUBJECT, DDATE, EXPIRYDATE, "
                   "ACOURSETYPE, ASSESSMENT) values ('1001', %1, '%2', '2020-01-04', "
                   "'%3', 'Training', 'Yes');")
            .arg(QLatin1String(key), QLatin1String(subject),
                 today.addDays(days).toString(QStringLiteral("yyyy-MM-dd")));
    };
    // Gloves at 5 days and Boots at 40 lie on either side of the 30 days set further down, while
    // the folder's own Knives training has long expired. All three are there from the start, so
    // only the setting changes between the runs.
    ProgramFolder folder(settings(server.port()),
                         expiring("2", "Gloves", 5) + expiring("3", "Boots", 40));
    const QString program = folder.program;
    const auto run = [&] {
        // The fake server adds to its message and leaves its flag set, so both are reset before
        // each run; otherwise the second would be judged by the first one's mail.
        server.message.clear();
        server.delivered = false;
        return folder.run({"-EMAIL", "trainer", "ops"});
    };
    const auto readFile = [](const QString &path) {
        // The marker stands in for a file that is not there, so a missing list cannot pass for an
        // empty one.
        return readWholeFile(path, QByteArray("<missing>"));
    };
    const QString expiredList = program + QStringLiteral("/expire.csv");
    const QString expiringList = program + QStringLiteral("/expiring.csv");

    QCOMPARE(run(), 0);
    QVERIFY(server.delivered);
    // Kept as the measure for the second run, in which the expired list has to come out byte for
    // byte the same.
    const QByteArray before = readFile(expiredList);
    QJsonArray files = parseMessage(server.message)["files"].toArray();
    QCOMPARE(files.size(), 1);
    QCOMPARE(files[0].toObject()["name"].toString(), QStringLiteral("expire.csv"));
    QVERIFY(!QFile::exists(expiringList));

    IniFile warned(program + QStringLiteral("/config.ini"));
    // The only change before the second run; the database settings written when the folder was
    // made stay in the file beside the new section.
    warned.writeString(QStringLiteral("report"), QStringLiteral("warndays"), QStringLiteral("30"));
    warned.save();
    QCOMPARE(run(), 0);
    QVERIFY(server.delivered);
    QCOMPARE(readFile(expiredList), before);
    const QByteArray ahead = readFile(expiringList);
    // The expired list's form: its header, then the line of the training due in five days only.
    QCOMPARE(ahead.left(ahead.indexOf('\n')), before.left(before.indexOf('\n')));
    const QList<QByteArray> lines = ahead.trimmed().split('\n');
    // The header and one line: Gloves falls within the 30 days, Boots at 40 does not, and Knives
    // has already expired and belongs to the other list.
    QCOMPARE(lines.size(), 2);
    QVERIFY2(
        lines[1].startsWith("1001,Aoife,Dunmore,Op,Boning,Gloves,04/01/2020," +
                            today.addDays(5).toString(QStringLiteral("dd/MM/yyyy")).toLatin1()),
        lines[1].constData());
    files = parseMessage(server.message)["files"].toArray();
    QCOMPARE(files.size(), 2);
    // The expired list stays the first attachment and the warnings come second, each with the
    // bytes of its file on disk.
    QCOMPARE(files[0].toObject()["name"].toString(), QStringLiteral("expire.csv"));
    QCOMPARE(QByteArray::fromBase64(files[0].toObject()["file"].toString().toLatin1()), before);
    QCOMPARE(files[1].toObject()["name"].toString(), QStringLiteral("expiring.csv"));
    QCOMPARE(QByteArray::fromBase64(files[1].toObject()["file"].toString().toLatin1()), ahead);
}

// The application object made here provides the event handling that the fake server's sockets and
// the loop in runServing() need.
QTEST_MAIN(TestMailer)
#include "tst_mailer.moc"
