#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/cipher/bit_key.h"
#include "core/io/byte_file.h"
#include "core/io/file_access.h"
#include "core/operations/run_control.h"

namespace tarvelin {

// Refuses a key with no character for the first bit (kEmptyKey): no byte can be transformed under it.
// Keys are otherwise taken byte for byte. Whatever has no byte to transform needs no key.
void RequireUsableKey(std::string_view key);

// One file encrypted under a freshly drawn key, or decrypted under a given one, into a new file of the
// same length. Used in this order:
//
//   FileRun run = FileRun::Encrypting(names, key_length_text);   // nothing touched yet
//   run.Open();         // every check that needs no file, then the source, the destination, the key
//   run.Pass(control);  // on any thread: the transform and the flush
//   run.Close();        // the source, then the destination
//
// Every step throws RunFailed with its kind. A refused input (kBadName, kKeyLength, kEmptyKey) leaves
// every file as it was: no destination is created or emptied, and what can be refused without a file is
// refused before any is opened. Once the destination is emptied, a failure
// leaves it holding an exact start of the result.
class FileRun {
public:
    // `names`: the source and destination from NamesForRun, which has already refused one file under
    // two names. `key_length_text`: read as the key-length field is read (KeyLengthFromText).
    static FileRun Encrypting(RunNames names, std::string_view key_length_text);
    // `key`: taken byte for byte.
    static FileRun Decrypting(RunNames names, std::string key);

    // Before Open: the source is standard input (any readable stream, a pipe too) and/or the destination
    // is standard output (never emptied), in place of the named files; the names of those ends are not
    // used.
    void UseStandardStreams(bool input, bool output);

    // Refuses a name that cannot be converted (kBadName) and a key length RequireWorkingKeyLength refuses
    // (kKeyLength); opens the source (a regular file: kNotRegular); for a source with bytes refuses a key
    // that transforms none (an empty key: kEmptyKey; a length of 0 or less: kKeyLength); then opens or
    // creates the destination (never the open source: kSameFile; nor the password record:
    // kPasswordRecord; not while another run writes it: kBusy), without emptying it yet, and, encrypting,
    // draws the key. A failure to open either file names it (kSource, kDestination; the source as the
    // other file of kSameFile), its text empty for a standard stream.
    void Open();

    // The key: drawn by Open when encrypting, as given when decrypting.
    const std::string& Key() const { return key_; }
    // The source's size, for progress.
    std::uint64_t Size() const { return FileSize(source_.Get()); }

    // Empties the destination right before its first write (a failure before it leaves the destination as
    // it was), transforms the whole source into it and flushes it, and the folder of a new name: once this
    // returns, the result is on the disk. Changes nothing of this object, so it may run on a worker thread.
    void Pass(RunControl& control) const;

    // Closes the source, then the destination (a failed close of the destination is a failure).
    void Close();

private:
    FileRun(RunNames names, bool encrypting, std::string key_length_text, std::string key);

    RunNames names_;
    bool encrypting_;
    std::string key_length_text_;
    std::string key_;
    FileDescriptor source_;
    FileDescriptor destination_;
    bool created_ = false;
    bool standard_input_ = false;
    bool standard_output_ = false;
    std::optional<BitKeyMask> mask_;
};

}  // namespace tarvelin
