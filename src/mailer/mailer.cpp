/*
 * Turns an ini text and the words of a command line into one mail with attachments and hands it to
 * an SMTP server through libcurl. The parsed settings come first, because the argument parser
 * looks up recipient lists in them; sending then needs both results. Whatever stops the mail on
 * the way is thrown as a Failure with a readable text. While libcurl transfers, it calls back two
 * functions that share one ServerReplies object living in send: one records what the server said
 * and whether a login went out, the other can stop the message on that evidence. After the
 * transfer, send reads the same object to explain a failure.
 */
#include "mailer/mailer.h"

#include <curl/curl.h>

// CURLOPT_PREREQFUNCTION: the check that a configured login was made.
#if LIBCURL_VERSION_NUM < 0x075000
#error "smtpmailer needs libcurl 7.80 or later"
#endif

#include <algorithm>
#include <cctype>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>

namespace mailer {
namespace {

// Text of nothing but blanks gives an empty string; once that case is out, the search from the end
// is sure to find a character.
std::string trimmed(const std::string &text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The lambda takes unsigned char because toupper is undefined for negative values, which bytes
// above 0x7F would be where char is signed.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    return text;
}

// Removes one pair, and only when both ends are the same quote. The size check keeps a lone quote
// character, which would otherwise match itself. Callers trim first, so blanks inside the quotes
// survive.
std::string unquoted(std::string value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return value;
}

std::vector<std::string> splitAddresses(const std::string &text) {
    std::vector<std::string> addresses;
    std::string item;
    for (char c : text + ";") {
        if (c == ';' || c == ',') {
            item = trimmed(item);
            if (!item.empty()) addresses.push_back(item);
            item.clear();
        } else {
            item += c;
        }
    }
    return addresses;
}

// Control characters, a tab included, count as not plain, so headerText encodes them too. An empty
// text is plain.
bool plainAscii(const std::string &text) {
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return c >= 0x20 && c < 0x7F; });
}

// Packs three bytes into 24 bits and writes them as four 6-bit digits, with '=' in place of digits
// that have no input byte. "Ma" becomes 0x4D6100, which splits into 19, 22, 4 and a missing digit:
// "TWE=". The casts to unsigned char keep a byte above 0x7F from spreading its sign into the upper
// bits.
std::string base64(const std::string &bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        unsigned value = unsigned((unsigned char)bytes[i]) << 16;
        if (i + 1 < bytes.size()) value |= unsigned((unsigned char)bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) value |= unsigned((unsigned char)bytes[i + 2]);
        out += digits[(value >> 18) & 63];
        out += digits[(value >> 12) & 63];
        out += i + 1 < bytes.size() ? digits[(value >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? digits[value & 63] : '=';
    }
    return out;
}

// A header value as the mail format allows: plain text as it is, anything else encoded.
std::string headerText(const std::string &text) {
    // The bytes are labelled UTF-8 without being converted, so the caller must pass UTF-8. A lone
    // e with acute accent (C3 A9) becomes "=?UTF-8?B?w6k=?=".
    return plainAscii(text) ? text : "=?UTF-8?B?" + base64(text) + "?=";
}

// Rejects what would let a value change the message's header or the SMTP dialogue.
void requireOneLine(const std::string &what, const std::string &value) {
    if (value.find_first_of("\r\n") != std::string::npos)
        throw Failure{what + " holds a line break"};
}

// The address alone, also when it is written with a name: "Training <training@plant.example>".
std::string envelopeAddress(const std::string &address) {
    // Searches from the end, so a '<' inside the name part does not mislead it. Text without a
    // proper pair of brackets comes back unchanged; the test for close before open keeps the
    // length below from wrapping around.
    const auto open = address.rfind('<');
    const auto close = address.rfind('>');
    if (open == std::string::npos || close == std::string::npos || close < open) return address;
    return trimmed(address.substr(open + 1, close - open - 1));
}

// Looks for both kinds of slash, whatever the platform. The result is the name the receiver sees,
// without the sender's folders.
std::string fileName(const std::string &path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Gives for example "Mon, 01 Jan 2024 10:00:00 +0100", 31 characters. Day and month names follow
// the C locale, while the mail format wants them in English, so this relies on LC_TIME staying at
// "C".
std::string dateHeader() {
    char text[64];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    // The Windows function takes the result first and the time second, the reverse of localtime_r.
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S %z", &local);
    return text;
}

// The server's replies as the mail library reads them, line by line. The library's error text
// names the step that failed; the server's last reply says why (a refused login, a full
// mailbox), so a refusal is kept for the log. Beside them, whether the login was made.
struct ServerReplies {
    std::string pending;        // lines of a reply that goes on ("250-...")
    std::string refusal;        // the last complete reply with a 4xx or 5xx code
    bool loginSent = false;     // an AUTH command went out
    bool loginNeeded = false;   // smtpmailer.ini sets a user
    bool loginSkipped = false;  // the message was stopped before MAIL FROM for want of a login
};

// libcurl hands over pieces with a length and no terminating zero, hence the strings built from
// data and size. Other kinds of trace, such as message data, are ignored. The return value must be
// 0.
int onLibraryTrace(CURL *, curl_infotype type, char *data, size_t size, void *user) {
    auto *replies = static_cast<ServerReplies *>(user);
    if (type == CURLINFO_HEADER_OUT) {
        // Only the verb is looked at: the rest of the line, and the lines after it, are the
        // credentials.
        if (size >= 5 && upper(std::string(data, 5)) == "AUTH ") replies->loginSent = true;
        return 0;
    }
    if (type != CURLINFO_HEADER_IN) return 0;
    std::istringstream lines(std::string(data, size));
    for (std::string line; std::getline(lines, line);) {
        // Control characters become blanks, so the server's text cannot break up the error message
        // it may end in; this also removes the carriage return that getline leaves.
        for (char &c : line)
            if ((unsigned char)c < 0x20 || c == 0x7F) c = ' ';
        line = trimmed(line);
        if (line.empty()) continue;
        // Kept in the shared object and not in a local variable, because the lines of one reply
        // may arrive over several calls.
        replies->pending += (replies->pending.empty() ? "" : " ") + line;
        // A '-' after the three-digit code means that more lines follow. "535-Refused" and then
        // "535 Try again" are joined to "535-Refused 535 Try again", and only the second line
        // completes the reply.
        if (line.size() > 3 && line[3] == '-') continue;
        // A later good reply does not clear the refusal, so it means something only when the
        // transfer as a whole has failed; send uses it only then.
        if (line[0] == '4' || line[0] == '5') replies->refusal = replies->pending;
        replies->pending.clear();
    }
    return 0;
}

// Called once the connection is set up (TLS and login done) and before MAIL FROM. The library
// passes over a configured login when the server offers none; the mail would then go out
// without it.
int beforeTheMessage(void *user, char *, char *, int, int) {
    auto *replies = static_cast<ServerReplies *>(user);
    // That AUTH was sent is enough here: after a refused login libcurl ends the transfer with an
    // error and does not get as far as this callback.
    if (replies->loginNeeded && !replies->loginSent) {
        replies->loginSkipped = true;
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

}  // namespace

// Keeps addresses as they were written, names included. The text serves both as the To header and
// in the error message of a failed transfer.
std::string recipientList(const Request &request) {
    std::string to;
    for (const std::string &address : request.recipients) to += (to.empty() ? "" : ", ") + address;
    return to;
}

// Unknown sections and keys are passed over. Required values are checked only after the last line,
// so the order of lines in the file does not matter.
Settings parseSettings(const std::string &iniText) {
    Settings settings;
    std::istringstream lines(iniText);
    std::string line, section;
    bool first = true;
    while (std::getline(lines, line)) {
        // A UTF-8 byte order mark would otherwise hide the '[' of a section on the first line, and
        // that section's keys would be lost.
        if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        first = false;
        line = trimmed(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            // For "[smtp]" the bracket is found at 5, so 4 characters are taken from position 1.
            // Without a closing bracket the rest of the line is the name.
            const auto close = line.rfind(']');
            section = upper(trimmed(
                line.substr(1, close == std::string::npos ? std::string::npos : close - 1)));
            continue;
        }
        // Splits at the first '=', so a value, such as a password, may itself contain that
        // character.
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = upper(trimmed(line.substr(0, equals)));
        const std::string value = unquoted(trimmed(line.substr(equals + 1)));
        if (section == "LISTS") {
            // The first definition of a list wins, while a repeated key of [smtp] takes the last
            // value. A list without addresses is stored too, so that its name is still known to
            // parseArguments.
            if (!settings.lists.count(key)) settings.lists[key] = splitAddresses(value);
            continue;
        }
        if (section != "SMTP") continue;
        // A port that is not a number becomes 0 through atoi, and send then picks the usual port
        // for the tls mode.
        if (key == "SERVER")
            settings.server = value;
        else if (key == "PORT")
            settings.port = std::atoi(value.c_str());
        else if (key == "TLS")
            settings.tls = value;
        else if (key == "USER")
            settings.user = value;
        else if (key == "PASSWORD")
            settings.password = value;
        else if (key == "FROM")
            settings.from = value;
        else if (key == "CAFILE")
            settings.caFile = value;
    }
    // Done after the loop so that a value the file does not set is brought to upper case as well;
    // the comparisons here and in send rely on it.
    settings.tls = upper(settings.tls);
    if (settings.user.empty() && !settings.password.empty())
        throw Failure{"smtpmailer.ini sets a password but no user ([smtp] user=)"};
    if (settings.server.empty()) throw Failure{"smtpmailer.ini names no server ([smtp] server=)"};
    if (settings.from.empty()) throw Failure{"smtpmailer.ini names no sender ([smtp] from=)"};
    if (settings.tls != "NONE" && settings.tls != "STARTTLS" && settings.tls != "SSL")
        throw Failure{"smtpmailer.ini: tls must be none, starttls or ssl"};
    requireOneLine("The sender", settings.from);
    return settings;
}

// The last three words before any "-AND" pairs are subject, body and file; what lies between
// "-AUTO" and them names recipients. With six words and no pairs, tail is 3: words 1 and 2 are
// recipients, 3 to 5 the fixed ones.
Request parseArguments(const std::vector<std::string> &arguments, const Settings &settings) {
    if (arguments.empty() || upper(arguments[0]) != "-AUTO")
        throw Failure{"usage: smtpmailer -AUTO <recipient or list>... <subject> <body> <file>"};
    if (arguments.size() < 5)
        throw Failure{
            "no recipient given (usage: smtpmailer -AUTO <recipient or list>... "
            "<subject> <body> <file>)"};
    Request request;
    // Further files from the end: each "-AND <file>" pair, so that the form before them is
    // read as it always was.
    size_t end = arguments.size();
    // The limit of 7 leaves at least the five words of the basic form after a pair is taken off.
    // Pairs are read from the back, so each file is inserted at the front to keep the order given.
    while (end >= 7 && upper(arguments[end - 2]) == "-AND") {
        request.alsoAttached.insert(request.alsoAttached.begin(), arguments[end - 1]);
        end -= 2;
    }
    const size_t tail = end - 3;
    std::vector<std::string> seen;  // envelope addresses, in upper case
    bool listNamed = false;
    const auto addRecipient = [&](const std::string &address) {
        requireOneLine("A recipient", address);
        const std::string key = upper(envelopeAddress(address));
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) return;  // one copy each
        seen.push_back(key);
        request.recipients.push_back(address);
    };
    for (size_t i = 1; i < tail; ++i) {
        // One word may name several, separated as in a list of [lists].
        for (const std::string &name : splitAddresses(arguments[i])) {
            // The '@' alone decides between an address and a list name. Entries of a list are
            // taken as addresses and not looked up as lists again.
            if (name.find('@') != std::string::npos) {
                addRecipient(name);
                continue;
            }
            const auto list = settings.lists.find(upper(name));
            if (list == settings.lists.end())
                throw Failure{"\"" + name +
                              "\" is neither an address nor a list of smtpmailer.ini"};
            listNamed = true;
            for (const std::string &address : list->second) addRecipient(address);
        }
    }
    if (request.recipients.empty())
        throw Failure{listNamed ? "the lists given hold no address" : "no recipient given"};
    request.subject = arguments[tail];
    request.body = arguments[tail + 1];
    request.attachment = arguments[tail + 2];
    requireOneLine("The subject", request.subject);
    // Opened only as a test, so that an unreadable file is reported before any connection is made.
    // send opens the files again by their paths.
    if (!std::ifstream(request.attachment, std::ios::binary))
        throw Failure{"the file to send cannot be read: " + request.attachment};
    for (const std::string &file : request.alsoAttached)
        if (!std::ifstream(file, std::ios::binary))
            throw Failure{"the file to send cannot be read: " + file};
    return request;
}

// libcurl keeps pointers to the error buffer, the reply record, both header and recipient lists
// and the MIME tree, so these must stay alive until curl_easy_perform returns.
void send(const Settings &settings, const Request &request) {
    // Refused before any connection: the login would cross the network readable by anyone on
    // the way.
    if (!settings.user.empty() && settings.tls == "NONE")
        throw Failure{
            "smtpmailer.ini sets a login (user=" + settings.user +
            ") with tls=none, so user name and password would cross the network unencrypted; "
            "nothing was sent. Set tls=starttls or tls=ssl, or remove user and password if the "
            "server takes mail without a login"};
    // Runs once per process, at the first mail that gets here. A failed start is remembered, so
    // later calls fail as well.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!ready) throw Failure{"the mail library could not be started"};
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw Failure{"the mail library could not be started"};
    CURL *handle = curl.get();

    const bool ssl = settings.tls == "SSL";
    // A configured port wins. Otherwise SSL gives 465, NONE 25 and STARTTLS 587.
    const int port = settings.port > 0        ? settings.port
                     : ssl                    ? 465
                     : settings.tls == "NONE" ? 25
                                              : 587;
    const std::string url =
        std::string(ssl ? "smtps://" : "smtp://") + settings.server + ":" + std::to_string(port);
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
    ServerReplies replies;
    replies.loginNeeded = !settings.user.empty();
    curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, onLibraryTrace);
    curl_easy_setopt(handle, CURLOPT_DEBUGDATA, &replies);
    curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, beforeTheMessage);
    curl_easy_setopt(handle, CURLOPT_PREREQDATA, &replies);
    // libcurl calls the debug function only in verbose mode. Without this line loginSent would
    // stay false, and beforeTheMessage would stop each mail that has a login configured.
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);  // the trace goes only to onLibraryTrace
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 30L);
    // Seconds for the whole transfer, attachments included; a larger file on a slow line needs a
    // higher value.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, 300L);
    // With CURLUSESSL_ALL the transfer fails when the server offers no TLS, where a weaker setting
    // would go on unencrypted with the login.
    if (settings.tls == "STARTTLS") curl_easy_setopt(handle, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    if (!settings.caFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, settings.caFile.c_str());
    if (!settings.user.empty()) {
        curl_easy_setopt(handle, CURLOPT_USERNAME, settings.user.c_str());
        curl_easy_setopt(handle, CURLOPT_PASSWORD, settings.password.c_str());
    }
    const std::string from = "<" + envelopeAddress(settings.from) + ">";
    curl_easy_setopt(handle, CURLOPT_MAIL_FROM, from.c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> recipients(nullptr,
                                                                           curl_slist_free_all);
    // Appending to a list that is not empty returns the same head. The pointer is released first
    // because reset would otherwise free the very list it is given.
    for (const std::string &address : request.recipients)
        recipients.reset(curl_slist_append(recipients.release(),
                                           ("<" + envelopeAddress(address) + ">").c_str()));
    const std::string to = recipientList(request);
    curl_easy_setopt(handle, CURLOPT_MAIL_RCPT, recipients.get());

    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr,
                                                                        curl_slist_free_all);
    // The To header names all recipients, so each of them sees the others. Only the subject goes
    // through headerText.
    for (const std::string &header : {"Date: " + dateHeader(), "From: " + settings.from,
                                      "To: " + to, "Subject: " + headerText(request.subject)})
        headers.reset(curl_slist_append(headers.release(), header.c_str()));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());

    std::unique_ptr<curl_mime, decltype(&curl_mime_free)> mime(curl_mime_init(handle),
                                                               curl_mime_free);
    curl_mimepart *text = curl_mime_addpart(mime.get());
    curl_mime_data(text, request.body.c_str(), CURL_ZERO_TERMINATED);
    curl_mime_type(text, "text/plain; charset=UTF-8");
    curl_mime_encoder(text, "quoted-printable");
    std::vector<std::string> files = {request.attachment};
    files.insert(files.end(), request.alsoAttached.begin(), request.alsoAttached.end());
    for (const std::string &path : files) {
        curl_mimepart *file = curl_mime_addpart(mime.get());
        // Only the path is taken here; the contents are read while the mail is being sent, so the
        // file must stay in place until then.
        if (curl_mime_filedata(file, path.c_str()) != CURLE_OK)
            throw Failure{"the file to send cannot be read: " + path};
        // Must follow curl_mime_filedata, which sets a name of its own from the path and would
        // overwrite this one.
        curl_mime_filename(file, fileName(path).c_str());
        curl_mime_type(file, "text/csv");
        curl_mime_encoder(file, "base64");
    }
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, mime.get());

    const CURLcode result = curl_easy_perform(handle);
    // Tested before the result code, which would report only that a callback aborted the transfer.
    if (replies.loginSkipped)
        throw Failure{settings.server + ":" + std::to_string(port) +
                      " offers no login (no AUTH in its answer to EHLO), but smtpmailer.ini sets "
                      "user=" +
                      settings.user +
                      "; nothing was sent. Check server and port (the submission ports, 587 or "
                      "465, ask for the login), or remove user and password if this server takes "
                      "mail without one"};
    if (result != CURLE_OK) {
        std::string reason = error[0] ? error : curl_easy_strerror(result);
        if (!replies.refusal.empty()) reason += " (the server answered: " + replies.refusal + ")";
        // The library's own text never holds the password, but the server's answer might
        // echo what it was given: mask it.
        const std::string mask = "********";
        // An empty password would be found at every position, and the loop would never end. The
        // search goes on behind the mask, so a password made of asterisks does not match the mask
        // just written.
        if (!settings.password.empty())
            for (size_t at = reason.find(settings.password); at != std::string::npos;
                 at = reason.find(settings.password, at + mask.size()))
                reason.replace(at, settings.password.size(), mask);
        throw Failure{"sending to " + to + " through " + settings.server + ":" +
                      std::to_string(port) + " failed: " + reason};
    }
}

}  // namespace mailer
