#pragma once

#include <optional>
#include <string>

#include "core/io/byte_file.h"

namespace tarvelin::cli {

// Where a drawn key goes: standard output, or with --key-out a new file of its own. A key that is given
// reaches the user whatever happens: when its place cannot take it (standard output closed, a reader that
// went away, a full disk), it goes to standard error after a line saying so, and the command ends with
// status 1.
class KeyOutput {
public:
    // `file_word`: the --key-out name as given; nothing for standard output.
    explicit KeyOutput(std::optional<std::string> file_word);
    // A key file that never got its key is removed: it was made by this command and holds nothing.
    ~KeyOutput();
    KeyOutput(const KeyOutput&) = delete;
    KeyOutput& operator=(const KeyOutput&) = delete;

    // Creates the key file, before the run touches any other file: a new file (never one that exists, a
    // link included), mode 0600 whatever the umask. Throws CommandError: kRefused for a name that exists or
    // cannot be converted, kRunFailed when the file cannot be created; the failure names the file as the
    // key-out file. Nothing without --key-out.
    void Prepare();

    // Refuses a destination that is the key file (`name`, as `word` was given), which must not be emptied
    // for a result: one and the same file, the destination named as the other file.
    void RefuseAsDestination(const std::string& name, const std::string& word) const;

    // Gives `key` and a line end. True when it reached its place: all of it written to standard output,
    // or to the key file, which is then flushed (fsync) and closed, and its folder flushed, so that the
    // file survives a power cut. False when it went to standard error instead (a key file that failed is
    // removed first): the command must end with status 1. Throws nothing.
    bool Give(const std::string& key) noexcept;

private:
    std::optional<std::string> word_;
    std::string name_;
    FileDescriptor file_;
};

}  // namespace tarvelin::cli
