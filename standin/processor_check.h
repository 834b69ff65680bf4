#pragma once
// The stand-in computes in SSE2 arithmetic. On a processor without SSE2 its
// first such instruction would end it with no word, so it asks first. Built
// without SSE2, so it runs on any processor.

#include <windows.h>

// How the processor's features are asked: IsProcessorFeaturePresent's form.
using ProcessorFeatureQuery = BOOL(WINAPI*)(DWORD feature);

// Whether the processor, as `featurePresent` describes it, runs SSE2.
bool ProcessorRunsSse2(ProcessorFeatureQuery featurePresent = IsProcessorFeaturePresent);

// Writes why the stand-in cannot run to standard error and to the listing
// named after "-o" in argv, when there is one.
void ReportNoSse2(int argc, wchar_t** argv);
