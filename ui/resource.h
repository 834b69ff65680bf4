#pragma once
// Resource identifiers shared by TORLEK.rc and the code.
#define IDI_TORLEK 1
