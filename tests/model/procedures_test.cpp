/*
 * Checks that the data-model operations can be found by name in the process's procedure table. The
 * test goes through a fixed list of names and looks up each one twice, as written and in lower
 * case.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "tests/model/model_fixture.h"

namespace kv::testing {
namespace {

// Folds a copy of the name to lower case, so KV_AC becomes kv_ac.
std::string lower_case(const char* s) {
  std::string out(s);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char can hold.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

using ModelProceduresTest = ModelTest;

// Code texts reach every data-model operation by name, in any letter case.
TEST_F(ModelProceduresTest, EveryOperationIsRegistered) {
  // The loop looks up just the names listed here, so a new operation needs its own entry.
  const char* const names[] = {
      "KV_AACOUNT",
      "KV_AC",
      "KV_ACOPYTA",
      "KV_ADDMARK",
      "KV_ADDNR",
      "KV_AEC",
      "KV_AETL",
      "KV_AMOVETA",
      "KV_ANAME",
      "KV_AR",
      "KV_BC",
      "KV_CC",
      "KV_CEL",
      "KV_CHC",
      "KV_CLOSEDOMAIN",
      "KV_CNELE",
      "KV_CONC",
      "KV_COPYTA",
      "KV_CVDF",
      "KV_CVESSEL",
      "KV_DAAE",
      "KV_DAE",
      "KV_DEFL",
      "KV_DELTR",
      "KV_EC",
      "KV_EID",
      "KV_ENAME",
      "KV_ENUM",
      "KV_EVALUE",
      "KV_FRONT",
      "KV_GAAN",
      "KV_GAANUM",
      "KV_GASN",
      "KV_GASSN",
      "KV_GAVDFNAME",
      "KV_GOTOFR",
      "KV_GOTOLR",
      "KV_GOTONR",
      "KV_GOTOPR",
      "KV_GRAC",
      "KV_GRAN",
      "KV_GRC",
      "KV_GRN",
      "KV_GRSC",
      "KV_GRSN",
      "KV_GRSSC",
      "KV_GRSSN",
      "KV_GRVC",
      "KV_GRVN",
      "KV_GTFAA",
      "KV_GTFE",
      "KV_GTLAA",
      "KV_GTLE",
      "KV_GTNAA",
      "KV_GTNE",
      "KV_GTPAA",
      "KV_GTPE",
      "KV_LOADSUBSHELL",
      "KV_LR",
      "KV_MOVETA",
      "KV_NEWATOM",
      "KV_NEWREACTION",
      "KV_NEWRITEM",
      "KV_NEWSHELL",
      "KV_NEWSUBSHELL",
      "KV_NEWVAR",
      "KV_NEWVESSEL",
      "KV_NVDF",
      "KV_OEL",
      "KV_OVDF",
      "KV_OVESSEL",
      "KV_POP",
      "KV_PUSH",
      "KV_RC",
      "KV_RESC",
      "KV_RGTFA",
      "KV_RGTFS",
      "KV_RGTFSS",
      "KV_RGTFV",
      "KV_RGTLA",
      "KV_RGTLS",
      "KV_RGTLSS",
      "KV_RGTLV",
      "KV_RGTNA",
      "KV_RGTNS",
      "KV_RGTNSS",
      "KV_RGTNV",
      "KV_RGTPA",
      "KV_RGTPS",
      "KV_RGTPSS",
      "KV_RGTPV",
      "KV_SAA",
      "KV_SAREA",
      "KV_SC",
      "KV_SEARABOUT",
      "KV_SEAROTHER",
      "KV_SELECT",
      "KV_SETDOMAIN",
      "KV_SEVALUE",
      "KV_SSC",
      "KV_TAR",
      "KV_UNAR",
      "KV_UPLOADSUBSHELL",
      "KV_UR",
      "KV_VC",
      "KV_VETOSC",
  };
  // Change this number together with the list; it catches an entry dropped by accident, which the
  // loop could not notice.
  EXPECT_EQ(std::size(names), 106u);
  for (const char* name : names) {
    // EXPECT lets the loop go on after a failure, and the streamed name tells which operation was
    // not found.
    EXPECT_NE(process().procedures.find(name), nullptr) << name;
    EXPECT_NE(process().procedures.find(lower_case(name)), nullptr) << name;
  }
}

}  // namespace
}  // namespace kv::testing
