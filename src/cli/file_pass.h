#pragma once

#include <string>

#include "cli/arguments.h"
#include "cli/progress.h"
#include "core/io/file_access.h"
#include "core/operations/file_run.h"

namespace tarvelin::cli {

// What encrypt and decrypt share: one pass of the cipher from a file into a new one, or from standard
// input and to standard output where "-" names them. Each command adds its own checks between the steps.
class FilePass {
public:
    // The source and destination operands of `arguments`.
    explicit FilePass(const Arguments& arguments);

    bool FromInput() const { return from_input_; }
    bool ToOutput() const { return to_output_; }
    const std::string& DestinationWord() const { return destination_word_; }
    // The two ends as messages name them.
    const std::string& SourceShown() const { return source_shown_; }
    const std::string& DestinationShown() const { return destination_shown_; }

    // Refuses standard streams that came closed (the /dev/null put in their place would pass for an empty
    // source, or swallow the result) and a run that would empty its own source, and returns the names
    // for the run. The core compares standard streams with the other end by their open files, not by name.
    RunNames Names() const;

    // Hands `run` its standard streams and refuses a destination a standard stream writes to.
    void Ready(FileRun& run) const;

    // Opens `run`, a refusal or failure naming its file; `length_text`: the key length as given.
    void Open(FileRun& run, const std::string& length_text) const;

    // Passes the whole source into the destination and closes both; `what` names the pass in messages.
    void Pass(FileRun& run, Progress& progress, const std::string& what) const;

private:
    std::string source_word_;
    std::string destination_word_;
    bool from_input_;
    bool to_output_;
    std::string source_shown_;
    std::string destination_shown_;
};

}  // namespace tarvelin::cli
