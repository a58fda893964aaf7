// The command line's words in the user's language. The sources speak English; a catalogue per language
// (po/LANGUAGE.po, built into LANGUAGE/LC_MESSAGES/tarvelin.mo) gives the others, chosen by the locale
// (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) as every GNU program chooses.
#pragma once

#include <libintl.h>

#include <string>

// A text for the catalogue, in the user's language. A message is one whole sentence in one _(), with a
// printf directive for each part that varies, so a translation can order its words as its language does.
#define _(text) gettext(text)
// A text for the catalogue, translated where it is used.
#define N_(text) text

namespace tarvelin::cli {

// Sets the locale from the environment and binds the program's catalogue (texts in UTF-8, the encoding
// of everything else the program writes): in the build folder, the folder "locale" beside the program;
// installed, share/locale of the program's own prefix, found from where the program lies, so a staged
// tree or an unpacked package reads its own catalogue. The system's error texts follow the same locale.
void StartTranslation();

// printf into a string, for the formats of the catalogue: Printf(_("%s: cannot create: %s"), a, b). When
// memory runs out it throws std::bad_alloc, as any string does, so that pack can still give the key of
// its whole members (GLib's printf would end the process).
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tarvelin::cli
