// The worked example's texts (mode 3, pumps 14 to 15, hours 7 to 9), shared by the cost-model
// tests of the core and of the window.
#pragma once

namespace kv::app::testing {

inline constexpr const char* kWorkedExampleEdit1 =
    "Total cost = F ( Pumps , Hours )\r\n"
    " F ( 14,7) hours out of range  (7.56,21.68)\r\n"
    "  83151936.000 =  F ( 14 , 8)\r\n"
    "  91739928.000 =  F ( 14 , 9)\r\n"
    " F ( 15,7) hours out of range  (7.05,20.24)\r\n"
    "  89091360.000 =  F ( 15 , 8)\r\n"
    "  98292780.000 =  F ( 15 , 9)\r\n";
inline constexpr const char* kWorkedExampleText4 = "83151936.000 = F ( 14 , 8)";

}  // namespace kv::app::testing
