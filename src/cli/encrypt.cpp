#include "cli/command_steps.h"
#include "cli/commands.h"
#include "cli/file_pass.h"
#include "cli/key_output.h"
#include "cli/translation.h"

namespace tarvelin::cli {

// encrypt SOURCE DESTINATION: the file under a freshly drawn key, which is given once the result is on
// the disk.
void Encrypt(const Arguments& arguments, Progress& progress) {
    const FilePass pass(arguments);
    const std::string length_text = arguments.key_length.value_or(kDefaultKeyLength);
    if (pass.ToOutput() && !arguments.key_out)
        Refuse(_("the result goes to standard output, where the key has no room: give --key-out FILE"));
    const RunNames names = pass.Names();
    FileRun run = FileRun::Encrypting(names, length_text);
    pass.Ready(run);
    KeyOutput key_output(arguments.key_out);
    key_output.Prepare();
    if (names.destination) key_output.RefuseAsDestination(*names.destination, pass.DestinationWord());
    pass.Open(run, length_text);
    pass.Pass(
        run, progress,
        Printf(_("encrypting %s into %s"), pass.SourceShown().c_str(), pass.DestinationShown().c_str()));
    RequireGiven(key_output.Give(run.Key()), Printf(_("%s is written"), pass.DestinationShown().c_str()));
}

}  // namespace tarvelin::cli
