// smtpmailer -AUTO <recipient or list name>... <subject> <body> <file> [-AND <file>]...
// Sends the files by e-mail with the settings of smtpmailer.ini beside the program. Exits 0 when
// the server accepted the message; otherwise exits 1 and appends the reason, with date and
// time, to smtpmailer.log beside the program.
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "mailer/mailer.h"

namespace fs = std::filesystem;

namespace {

fs::path programFolder(const char *argument0) {
    std::error_code error;
#ifndef _WIN32
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (!error) return self.parent_path();
#endif
    return fs::absolute(argument0, error).parent_path();
}

void logLine(const fs::path &log, const std::string &text) {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
    std::fprintf(stderr, "smtpmailer: %s\n", text.c_str());
    std::ofstream(log, std::ios::app) << stamp << "  " << text << "\n";
}

}  // namespace

int main(int argc, char *argv[]) {
    const fs::path folder = programFolder(argv[0]);
    const fs::path log = folder / "smtpmailer.log";
    const fs::path ini = folder / "smtpmailer.ini";
    try {
        std::ifstream file(ini, std::ios::binary);
        if (!file) throw mailer::Failure{"the settings file " + ini.string() + " cannot be read"};
        std::ostringstream text;
        text << file.rdbuf();
        const mailer::Settings settings = mailer::parseSettings(text.str());
#ifndef _WIN32
        // A password kept in a file is safe only where nobody else can read it.
        struct stat info {};
        if (!settings.password.empty() && ::stat(ini.c_str(), &info) == 0 &&
            (info.st_mode & (S_IRWXG | S_IRWXO)))
            throw mailer::Failure{
                "smtpmailer.ini holds the mail password but other users can "
                "read it; make it readable by its owner only (chmod 600 " +
                ini.string() + ")"};
#endif
        const mailer::Request request =
            mailer::parseArguments(std::vector<std::string>(argv + 1, argv + argc), settings);
        mailer::send(settings, request);
        std::string sent = request.attachment;
        for (const std::string &file : request.alsoAttached) sent += " and " + file;
        logLine(log, "sent " + sent + " to " + mailer::recipientList(request));
        return 0;
    } catch (const mailer::Failure &failure) {
        logLine(log, failure.reason);
        return 1;
    }
}
