// tarvelin-cli: the files of Tarvelin's screens, made and read from scripts and terminals. It links the
// core only, so it runs where there is no display.
#include <csignal>
#include <cstdio>
#include <exception>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/outcome.h"
#include "cli/password_gate.h"
#include "cli/progress.h"
#include "cli/signals.h"
#include "cli/standard_streams.h"
#include "cli/translation.h"
#include "core/io/file_access.h"

int main(int argc, char** argv) {
    using namespace tarvelin::cli;
    // Before any file is opened, so that none takes the place of a closed standard stream.
    KeepStandardStreamsOpen();
    // Its messages, and the system's error texts among them, in the user's language.
    StartTranslation();
    // A reader that went away, or a file size limit reached, is a failed write with a message, not a
    // silent death that takes the key of an archive's whole members with it.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    InstallStopSignals();
    // Arguments are file names already, bytes as the system gave them: a name that is not valid UTF-8
    // still names its file.
    tarvelin::TakePathTextsAsFileNames();
    try {
        const Arguments arguments = ParseArguments(argc, argv);
        if (arguments.help) {
            std::fputs(HelpText(arguments.command).c_str(), stdout);
            return kSuccess;
        }
        if (arguments.version) {
            std::puts("tarvelin-cli " TARVELIN_VERSION);
            return kSuccess;
        }
        if (arguments.command == "passwd") {
            ChangePassword(FindPasswordRecord(arguments.password_record), arguments.password_input);
            return kSuccess;
        }
        RefuseSharedInput(arguments);
        PassGate(FindPasswordRecord(arguments.password_record), arguments.password_input);
        Progress progress(arguments.quiet);
        RunCommand(arguments, progress);
        return kSuccess;
    } catch (const CommandError& e) {
        std::fprintf(stderr, "tarvelin-cli: %s\n", Shown(e.what()).c_str());
        return e.Status();
    } catch (const tarvelin::RunFailed& e) {
        std::fprintf(stderr, "tarvelin-cli: %s\n", ReasonWords(e).c_str());
        return kRunFailed;
    } catch (const std::exception& e) {
        Notice(Printf(_("internal error: %s"), e.what()));
        return kRunFailed;
    }
}
