/*
 * Decrypts a file or standard input into a new file or standard output under a key the user gives.
 * It takes FilePass's steps in order: names, then standard streams, then opening, then the pass.
 */
#include <utility>

#include "cli/command_steps.h"
#include "cli/commands.h"
#include "cli/file_pass.h"
#include "cli/translation.h"

namespace tarvelin::cli {

// decrypt SOURCE DESTINATION: the file under the key of --key or --key-file.
void Decrypt(const Arguments& arguments, Progress& progress) {
    const FilePass pass(arguments);
    if (pass.FromInput() && arguments.key_file == "-")
        Refuse(_(
            "standard input cannot give both the key and the source: give the key with --key or in a file"));
    RunNames names = pass.Names();
    // TypedKey refuses a malformed key here, before Ready or Open touches any file.
    FileRun run = FileRun::Decrypting(std::move(names), TypedKey(arguments));
    pass.Ready(run);
    pass.Open(run, arguments.key_length.value_or(kDefaultKeyLength));
    pass.Pass(
        run, progress,
        Printf(_("decrypting %s into %s"), pass.SourceShown().c_str(), pass.DestinationShown().c_str()));
}

}  // namespace tarvelin::cli
