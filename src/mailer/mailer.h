#pragma once

#include <map>
#include <string>
#include <vector>

// The mailer companion: sends files by e-mail, as the unattended report run asks with
//   smtpmailer -AUTO <recipient or list name>... <subject> <body> <attachment> [-AND <file>]...
// Its settings are in smtpmailer.ini beside it:
//   [smtp]  server, port, tls (none, starttls or ssl), user, password, from, cafile
//   [lists] name=address;address...
namespace mailer {

struct Settings {
    std::string server;
    int port = 0;  // 0: the usual port of the TLS mode
    std::string tls = "starttls";
    std::string user;
    std::string password;
    std::string from;
    std::string caFile;
    std::map<std::string, std::vector<std::string>> lists;  // name in upper case -> addresses
};

struct Request {
    std::vector<std::string> recipients;  // addresses
    std::string subject;
    std::string body;
    std::string attachment;                 // path
    std::vector<std::string> alsoAttached;  // paths of the files after "-AND", in order
};

// Thrown with a reason fit for the log; never carries the password.
struct Failure {
    std::string reason;
};

// The recipients as one header line: "a@x, Desk <b@y>".
std::string recipientList(const Request &request);

// Reads the INI text: sections and keys without regard to letter case, ';' and '#' comments,
// values trimmed and freed of enclosing quotes. Throws Failure on a missing server or sender.
Settings parseSettings(const std::string &iniText);

// Reads the command line (without the program's name): "-AUTO" in any case, then recipients,
// then subject, body and attachment; after it, each further file to send follows "-AND" (in any
// case). A recipient word may hold several names separated by ',' or ';', as a list of [lists]
// does; a name with '@' is an address, any other the name of a list. An address given twice is
// sent to once. Throws Failure on anything else.
Request parseArguments(const std::vector<std::string> &arguments, const Settings &settings);

// Sends the message with every file attached; returns when the server has accepted it, throws
// Failure otherwise. With a user set, refuses tls=none before connecting, and stops before the
// message when the server offers no login (the mail library would go on without it).
void send(const Settings &settings, const Request &request);

}  // namespace mailer
