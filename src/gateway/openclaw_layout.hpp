#pragma once
// Rewrites of openclaw.json that keep the bytes of whoever wrote it (the gateway writes its own):
// every value an edit leaves alone keeps its text as found (numbers as spelled, white space, line
// ends, member order), so an edit that changes one value changes only that value's bytes, and an
// edit that changes nothing writes nothing. Every start after a byte change of the file costs the
// gateway its start-up checks again.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace pelmar::gateway {

// The new text of a file that held `old_text` (nullptr: no file, or one that does not parse)
// when it is to hold `document`; nothing when the file already holds that very value.
//
// Of the old text, everything outside the values that changed stays as it was: the white space
// before and after the document, each member's and element's white space, commas and name. A
// changed value is written in the file's own style (its indentation step, line end and spacing
// around the colon); a new member goes after the members it finds (or in sorted place when they
// are sorted). Array elements an edit leaves alone at either end keep their place (of equal
// elements each keeps its own text); between them elements are matched by value, a changed object
// element keeps the layout of the one it shares the most member values with, and the rest take
// the places of the elements they replace, white space and comma included. So deleting or
// replacing one element changes that element's bytes only. A new file: sorted keys, two-space
// indentation.
std::optional<std::string> relaid_openclaw_text(const std::string* old_text, const nlohmann::json& document);

}  // namespace pelmar::gateway
