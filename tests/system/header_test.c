/* Compiled as strict C99. Hosts in other languages depend on these sizes and offsets. */
#include <corvaapi.h>

#include <stddef.h>

/* Each check is a typedef of an array with 1 element when it holds and -1 when it fails, which a
   compiler has to reject. A wrong layout thus stops the build, and a right one adds no code or
   data. */
#define EXPECT_SIZE(type, size) typedef char size_of_##type[sizeof(type) == (size) ? 1 : -1]
#define EXPECT_OFFSET(type, field, offset) typedef char type##_##field[offsetof(type, field) == (offset) ? 1 : -1]

EXPECT_SIZE(CorvaCameraInfo, 120);
EXPECT_OFFSET(CorvaCameraInfo, name, 8);
EXPECT_OFFSET(CorvaCameraInfo, ipAddress, 16);
EXPECT_OFFSET(CorvaCameraInfo, integrationId, 24);
EXPECT_OFFSET(CorvaCameraInfo, manufacturer, 32);
EXPECT_OFFSET(CorvaCameraInfo, model, 40);
EXPECT_OFFSET(CorvaCameraInfo, streamCount, 48);
EXPECT_OFFSET(CorvaCameraInfo, streams, 56);
EXPECT_OFFSET(CorvaCameraInfo, audio, 64);
EXPECT_OFFSET(CorvaCameraInfo, accessUrl, 72);
EXPECT_OFFSET(CorvaCameraInfo, ptzEnabled, 80);
EXPECT_OFFSET(CorvaCameraInfo, afzEnabled, 84);
EXPECT_OFFSET(CorvaCameraInfo, focusEnabled, 88);
EXPECT_OFFSET(CorvaCameraInfo, hiddenEnabled, 92);
EXPECT_OFFSET(CorvaCameraInfo, motionDetection, 96);
EXPECT_OFFSET(CorvaCameraInfo, protocol, 104);
EXPECT_OFFSET(CorvaCameraInfo, status, 112);

EXPECT_SIZE(CorvaCameraStream, 24);
EXPECT_OFFSET(CorvaCameraStream, logicalName, 8);
EXPECT_OFFSET(CorvaCameraStream, streamUrl, 16);

/* The time fills the first 8 bytes, with width and height behind it: 8 + 4 + 4 = 16. */
EXPECT_SIZE(CorvaFrameInfo, 16);
EXPECT_OFFSET(CorvaFrameInfo, width, 8);
EXPECT_OFFSET(CorvaFrameInfo, height, 12);

EXPECT_SIZE(CorvaRect, 16);
EXPECT_SIZE(CorvaExportOptions, 12);
/* As in Windows: two 32-bit halves, and eight 16-bit fields. */
EXPECT_SIZE(FILETIME, 8);
EXPECT_SIZE(SYSTEMTIME, 16);
