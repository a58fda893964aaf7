#pragma once

#include "cli/arguments.h"
#include "cli/run_control.h"

namespace tarvelin::cli {

// Runs encrypt, decrypt, pack, unpack or list, once the gate has let the user in. Every guard is passed
// before a file is created or emptied; the outcome other than success is thrown as CommandError.
void RunCommand(const Arguments& arguments, Progress& progress);

}  // namespace tarvelin::cli
