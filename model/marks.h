// Marks, copy and move: operations on the variables (type 1 electrons) of one subshell as a
// group. Paths given as arguments resolve among the active server's atoms, shells and
// subshells, and only the active server's variables take part.
#pragma once

#include "base/value.h"
#include "kv/operations.h"

namespace kv {

// Puts the trimmed mark in front of the trimmed name of every variable of the subshell. The
// atom and the subshell match exactly, the shell by prefix after trimming.
void KV_ADDMARK(const Value& mark, const Value& atom, const Value& shell, const Value& subshell);
// Copies the variables of the selected subshell / of the first path to the destination, as
// new electrons; a list value is shared by the original and the copy.
void KV_COPYTA(const Value& atom, const Value& shell, const Value& subshell);
void KV_ACOPYTA(const Value& atom1, const Value& shell1, const Value& subshell1, const Value& atom2,
                const Value& shell2, const Value& subshell2);
// Moves the variables to the destination: same records, new parent ids.
void KV_MOVETA(const Value& atom, const Value& shell, const Value& subshell);
void KV_AMOVETA(const Value& atom1, const Value& shell1, const Value& subshell1, const Value& atom2,
                const Value& shell2, const Value& subshell2);

}  // namespace kv
