#pragma once

#include <optional>
#include <string>

#include "cli/arguments.h"
#include "cli/progress.h"

namespace tarvelin::cli {

// Refuses (kRefused), before the password is read, one file named for both the password and the key:
// the key, read whole, would take the password line with it. Standard input ("-") for both is read line
// after line and is allowed.
void RefuseSharedInput(const Arguments& arguments);

// Runs encrypt, decrypt, pack, unpack or list, once the gate has let the user in. Every guard is passed
// before a file is created or emptied; the outcome other than success is thrown as CommandError.
void RunCommand(const Arguments& arguments, Progress& progress);

// The commands, one file each.
void Encrypt(const Arguments& arguments, Progress& progress);
void Decrypt(const Arguments& arguments, Progress& progress);
void Pack(const Arguments& arguments, Progress& progress);
void Unpack(const Arguments& arguments, Progress& progress);
void List(const Arguments& arguments, Progress& progress);

// passwd: the old password through the gate, then the new one (the second line of the password file, or
// typed twice on the terminal), written into `record` as the change-password screen writes it, and a line
// on standard error naming the record changed.
void ChangePassword(const std::string& record, const std::optional<std::string>& password_input);

}  // namespace tarvelin::cli
