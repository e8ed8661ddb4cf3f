// Reference-counted start and stop of the common library. The first start
// builds the profile cache, the trace settings, the locale layer, the message
// cache and the event registry; the last stop tears them down.
#pragma once

// 1 when the library runs (also when it already ran), 0 when a step of the
// first start failed; the caller then still calls LibraryStop.
int LibraryStart();
// Always 1.
int LibraryStop();

// Number of starts not yet matched by a stop.
int LibraryStartCount();

namespace common {
namespace testing {

// Makes step n of the next first start fail (1 profile cache, 3 locale
// layer, 4 message cache, 5 event registry); 0 for none.
void FailStartStep(int step);

}  // namespace testing
}  // namespace common
