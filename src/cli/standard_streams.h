#pragma once

#include <optional>
#include <string>

namespace tarvelin::cli {

// Makes sure descriptors 0, 1 and 2 are open before anything else is, with /dev/null in place of any that
// came closed: a file the command opens must never become standard output, or the key line would be
// written into it. Call first in main. Remembers which came closed.
void KeepStandardStreamsOpen();

// Whether standard input or output came closed: nothing is read from or written to them.
bool StandardInputClosed();
bool StandardOutputClosed();

// Which standard stream (in the command line's words) goes to the file `name` reaches, if one does: the
// same device and inode. A destination that is that file would take the key line or the messages among
// its bytes. Nothing for a name that does not exist yet, and nothing for a stream that came closed.
std::optional<std::string> StandardStreamWritingTo(const std::string& name);

}  // namespace tarvelin::cli
