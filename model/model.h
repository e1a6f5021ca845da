// The data model: atoms to electrons, vessels, reactions, elements and lists, marks, virtual
// data files.
#pragma once
