#pragma once
// Names compared without case as the service compares texts: full Unicode case folding, so that
// "ärger" meets "Ärger" and "straße" meets "STRASSE", on either database (SQLite's NOCASE and
// LOWER() fold only ASCII). And the checks of a new name against the names in use.
#include <string>
#include <string_view>

// How blanks count in a key: as they are (names), or as titles compare them: every run of blanks,
// line breaks, tabs and other control characters is one blank, and invisible format characters
// (a zero-width space) are left out, so that "secret<TAB>plan" meets "secret plan".
enum class Blanks { AsTheyAre, Folded };
// The name folded: equal keys are the same name without case. A byte that is not part of UTF-8
// stands for its Latin-1 letter, as in the 8-bit texts of older clients.
std::u16string CaselessKey(std::string_view utf8, Blanks blanks = Blanks::AsTheyAre);
bool SameCaseless(std::string_view a, std::string_view b);
// UTF-16 text fully case-folded (as it is when ICU cannot fold it).
std::u16string FoldCase(std::u16string units);

// Whether a name is in use, compared without case: an account (Project), or a custom user or
// group of the console (UserQuotas or GroupQuotas rows of the domain "*Zel"). Each reads the
// database through a connection of its own from `connect`; false when it could not tell
// (`error` says why).
bool AccountNameInUse(const std::string& connect, const std::string& name, bool& taken, std::string& error);
bool CustomUserNameInUse(const std::string& connect, const std::string& name, bool& taken, std::string& error);
bool CustomGroupNameInUse(const std::string& connect, const std::string& name, bool& taken, std::string& error);
