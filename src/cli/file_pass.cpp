/*
 * Carries the one pass that encrypt and decrypt share, and turns every RunFailed into a message in
 * the command line's words. The constructor reads the operands once, and "-" makes that end a
 * standard stream. Callers go Names, Ready, Open, then Pass.
 */
#include "cli/file_pass.h"

#include "cli/command_steps.h"
#include "cli/standard_streams.h"
#include "cli/translation.h"
#include "core/cipher/key_drawing.h"
#include "core/io/run_failed.h"

namespace tarvelin::cli {

// ParseArguments refuses the wrong number of operands, so both indexes exist.
FilePass::FilePass(const Arguments& arguments)
    : source_word_(arguments.operands[0]),
      destination_word_(arguments.operands[1]),
      from_input_(source_word_ == "-"),
      to_output_(destination_word_ == "-"),
      source_shown_(from_input_ ? _("standard input") : source_word_),
      destination_shown_(to_output_ ? _("standard output") : destination_word_) {}

RunNames FilePass::Names() const {
    if (from_input_ && StandardInputClosed()) Fail(_("standard input is closed"));
    if (to_output_ && StandardOutputClosed()) Fail(_("standard output is closed"));
    // With neither end a standard stream, both names go through the core's check against emptying
    // the source under another name.
    if (!from_input_ && !to_output_) return NamesOrRefuse(source_word_, destination_word_);
    // Main takes the arguments as file names, byte for byte: they convert, and a name that did not would
    // be refused by the run (kBadName) before any file is opened.
    RunNames names;
    if (!from_input_) names.source = FileNameFromUtf8(source_word_);
    if (!to_output_) names.destination = FileNameFromUtf8(destination_word_);
    return names;
}

void FilePass::Ready(FileRun& run) const {
    run.UseStandardStreams(from_input_, to_output_);
    if (!to_output_) RefuseStandardStream(destination_word_);
}

void FilePass::Open(FileRun& run, const std::string& length_text) const {
    try {
        run.Open();
    } catch (const RunFailed& e) {
        // Only a key length refusal is reworded here, naming the length as typed, for example "1"
        // or "x", with the range 2 to kLongestKey.
        if (e.Kind() == FailureKind::kKeyLength)
            Refuse(Printf(_("key length \"%s\" will not do: it takes a number from 2 to %d"),
                          length_text.c_str(), static_cast<int>(kLongestKey)));
        Explain(e);
    }
}

void FilePass::Pass(FileRun& run, Progress& progress, const std::string& what) const {
    try {
        progress.Expect(run.Size());
        run.Pass(progress);
        run.Close();
    } catch (const RunFailed& e) {
        // Explain never returns, so a failed pass leaves the progress line standing, and `left`
        // tells that the destination holds a partial result.
        Explain(e, what, Printf(_("%s holds the start of the result"), destination_shown_.c_str()));
    }
    progress.Erase();
}

}  // namespace tarvelin::cli
