#pragma once

// On Linux the C library looks at /etc/localtime again for every local-time conversion when TZ
// is not set: thousands of file-system calls when a report turns database dates into local
// times. Pointing TZ at that file once makes it load the zone a single time. Does nothing when
// TZ is set already, or on other systems. Call first thing in main, before any thread starts.
void loadTimeZoneOnce();
