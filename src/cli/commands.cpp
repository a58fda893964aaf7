#include "cli/commands.h"

#include "cli/command_steps.h"
#include "cli/translation.h"
#include "core/io/file_access.h"

namespace tarvelin::cli {

void RefuseSharedInput(const Arguments& arguments) {
    const auto& password = arguments.password_file;
    const auto& key = arguments.key_file;
    if (!password || !key || *password == "-" || *key == "-") return;
    const auto password_file = IdentityOf(*password);
    if (password_file && password_file == IdentityOf(*key))
        Refuse(
            Printf(_("--password-file %s and --key-file %s: one and the same file, and the key, read whole, "
                     "would take the password line with it"),
                   password->c_str(), key->c_str()));
}

void RunCommand(const Arguments& arguments, Progress& progress) {
    const std::string& command = arguments.command;
    if (command == "encrypt") Encrypt(arguments, progress);
    if (command == "decrypt") Decrypt(arguments, progress);
    if (command == "pack") Pack(arguments, progress);
    if (command == "unpack") Unpack(arguments, progress);
    if (command == "list") List(arguments, progress);
}

}  // namespace tarvelin::cli