#pragma once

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

}  // namespace tarvelin::cli
