#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tarvelin::cli {

// Keys and passwords handed over in files or on standard input ("-"). Reads wait like any read, but a
// stop signal ends them (as a stopped run).

// The whole of `name` ("-": standard input) without its final line end ("\n" or "\r\n").
std::string ReadKeyFile(const std::string& name);

// The first `count` lines of `name` ("-": standard input), each without its line end; fewer when the file
// has fewer. Nothing after the last line asked for is read, so standard input can go on with a key.
std::vector<std::string> ReadLines(const std::string& name, std::size_t count);

// A line typed on the terminal of standard input after `prompt`, with echo off.
std::string AskOnTerminal(const char* prompt);

// `text` without one final "\n" or "\r\n".
std::string WithoutLineEnd(std::string text);

}  // namespace tarvelin::cli
