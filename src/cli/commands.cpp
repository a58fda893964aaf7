/*
 * Runs the checks and dispatch that come before a command's own work. RefuseSharedInput compares
 * the password file and the key file by their file identity, not by name. RunCommand picks the
 * command's function by its name.
 */
#include "cli/commands.h"

#include "cli/command_steps.h"
#include "cli/translation.h"
#include "core/io/file_access.h"

namespace tarvelin::cli {

void RefuseSharedInput(const Arguments& arguments) {
    const auto& password = arguments.password_input;
    const auto& key = arguments.key_file;
    // "-" is standard input, which is read line after line, so it is allowed for both; with either
    // option absent, nothing is shared.
    if (!password || !key || *password == "-" || *key == "-") return;
    const auto password_identity = IdentityOf(*password);
    if (!password_identity || password_identity != IdentityOf(*key)) return;
    RunFailed failure(FailureKind::kSameFile, "the key file is the password input");
    failure.Concerns({FileRole::kKeyFile, *key}, {FileRole::kPasswordInput, *password});
    Explain(failure);
}

void RunCommand(const Arguments& arguments, Progress& progress) {
    const std::string& command = arguments.command;
    if (command == "encrypt") Encrypt(arguments, progress);
    if (command == "decrypt") Decrypt(arguments, progress);
    if (command == "pack") Pack(arguments, progress);
    if (command == "unpack") Unpack(arguments, progress);
    // A name that matches none of the five returns without doing anything.
    if (command == "list") List(arguments, progress);
}

}  // namespace tarvelin::cli
