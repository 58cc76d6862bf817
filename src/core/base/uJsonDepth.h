// How deep a JSON text nests, found without parsing it: outside input is checked before a recursive parser sees
// it, so a document of a hundred thousand brackets cannot exhaust the stack.
#pragma once

#include <cstddef>
#include <string_view>

// The deepest nesting of brackets outside strings; a stray closing bracket does not count below zero.
size_t JsonNestingDepth(std::string_view AText);
