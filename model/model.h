// The data model: atoms to electrons, vessels, reactions, elements and lists, marks, virtual
// data files.
#pragma once

#include "model/atoms.h"
#include "model/cursor.h"
#include "model/elements.h"
#include "model/marks.h"
#include "model/reactions.h"
#include "model/vdf.h"
#include "model/vessels.h"
