#pragma once
// The stand-in computes in SSE2 arithmetic. On a processor without SSE2 its
// first such instruction would end it with no word, so it asks first. Built
// without SSE2, so it runs on any processor.

bool ProcessorRunsSse2();

// Writes why the stand-in cannot run to standard error and to the listing
// named after "-o" in argv, when there is one.
void ReportNoSse2(int argc, wchar_t** argv);
