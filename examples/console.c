/*
 * A tour of the library without a window: lists a recorder's cameras, plays the first one live and from its recording,
 * and exports a still and a clip. The recorder is reached directly or through the cloud. The files go to the current
 * folder.
 */
#include <corvaapi.h>

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define SECOND ((CorvaTime)1000000)
#define FRAME_WAIT_SECONDS 30
#define CHECK(call) check(#call, call)

static void check(const char* what, CorvaResult result)
{
    if (result != CORVA_OK) {
        fprintf(stderr, "%s failed with result %d (see corvaapi.h)\n", what, (int)result);
        exit(EXIT_FAILURE);
    }
}

static void fail(const char* path)
{
    perror(path);
    exit(EXIT_FAILURE);
}

static void sleepMilliseconds(long milliseconds)
{
    const struct timespec pause = {0, milliseconds * 1000000};
    nanosleep(&pause, NULL);
}

/* Callbacks come on the loop's thread, and leave their news here for the main thread. */
typedef struct Task {
    int done;
    CorvaResult result;
    uint64_t value; /* A handle, a time, or the bytes so far. */
    FILE* file;
} Task;

static pthread_mutex_t taskMutex = PTHREAD_MUTEX_INITIALIZER;

static void report(Task* task, int done, CorvaResult result, uint64_t value)
{
    pthread_mutex_lock(&taskMutex);
    task->done = done;
    task->result = result;
    task->value += value;
    pthread_mutex_unlock(&taskMutex);
}

static Task await(const Task* task, const char* progressLabel)
{
    for (int tenths = 0;; ++tenths) {
        pthread_mutex_lock(&taskMutex);
        const Task now = *task;
        pthread_mutex_unlock(&taskMutex);
        if (progressLabel) {
            printf("\r%s: %.0f kB after %.1f s%s", progressLabel, now.value / 1e3, tenths / 10.0, now.done ? "\n" : "");
            fflush(stdout);
        }
        if (now.done)
            return now;
        sleepMilliseconds(100);
    }
}

static void onConnected(void* user, CorvaResult result, CorvaHandle dvr)
{
    report(user, 1, result, dvr);
}

static void onTime(void* user, CorvaResult result, CorvaTime time)
{
    report(user, 1, result, time);
}

static void onExportPiece(void* user, CorvaResult result, int done, const void* data, unsigned length)
{
    Task* task = user;
    if (!done)
        fwrite(data, 1, length, task->file);
    report(task, done, result, length);
}

static void onLogLine(void* user, int level, const char* line)
{
    (void)level;
    fputs(line, user);
}

static void* runLoop(void* context)
{
    CHECK(corvaRun(*(CorvaHandle*)context));
    return NULL;
}

static FILE* createFile(const char* path)
{
    FILE* file = fopen(path, "wb");
    if (!file)
        fail(path);
    return file;
}

static void closeFile(FILE* file, const char* path)
{
    if (ferror(file) || fclose(file) != 0)
        fail(path);
}

static void putWord(uint32_t word, FILE* file)
{
    for (int shift = 0; shift < 32; shift += 8)
        fputc((word >> shift) & 0xFF, file);
}

/* A bitmap file has its rows from the bottom, padded to four bytes, and its colours as blue, green, red. */
static void writeBitmap(const char* path, const unsigned char* rgb, uint32_t width, uint32_t height)
{
    const uint32_t headerSize = 54, padding = width % 4, size = (width * 3 + padding) * height;
    const uint32_t header[13] = {headerSize + size, 0, headerSize, 40, width, height, 1 | 24 << 16, 0, size};
    FILE* file = createFile(path);
    fputs("BM", file);
    for (int i = 0; i < 13; ++i)
        putWord(header[i], file);
    for (uint32_t y = height; y-- > 0;) {
        for (uint32_t x = 0; x < width; ++x) {
            for (int colour = 2; colour >= 0; --colour)
                fputc(rgb[(y * width + x) * 3 + colour], file);
        }
        fwrite("\0\0\0", 1, padding, file);
    }
    closeFile(file, path);
}

/* Fetches the pictures of that many seconds, and saves the last one. */
static void watch(CorvaHandle dvr, CorvaHandle stream, int seconds, const char* path)
{
    unsigned char* rgb = NULL;
    int size = 0, required = 0, frames = 0;
    CorvaFrameInfo info = {0};
    CorvaTime first = 0;
    time_t lastFrameAt = time(NULL);
    while (frames == 0 || info.time < first + seconds * SECOND) {
        const CorvaResult result = corvaGetCurrentFrame(stream, 1, CORVA_FRAME_RGB24, &info, rgb, size, &required);
        if (result == CORVA_ERR_BUFFER_TOO_SMALL) {
            if (!(rgb = realloc(rgb, size = required)))
                fail(path);
        } else if (result == CORVA_ERR_NO_NEW_FRAME && time(NULL) - lastFrameAt < FRAME_WAIT_SECONDS) {
            sleepMilliseconds(10);
        } else {
            check("Fetching a picture", result);
            lastFrameAt = time(NULL);
            if (frames++ == 0)
                first = info.time;
        }
    }
    writeBitmap(path, rgb, info.width, info.height);
    free(rgb);

    CorvaTime local;
    SYSTEMTIME clock;
    CHECK(corvaConvertToDvrTime(dvr, info.time, &local));
    CHECK(corvaTimeToSystemTime(local, &clock));
    printf("%s: the last of %d pictures of %d x %d, from %02d:%02d:%02d recorder time\n", path, frames, (int)info.width,
           (int)info.height, clock.wHour, clock.wMinute, clock.wSecond);
}

static void play(CorvaHandle context, CorvaHandle dvr, const char* cameraId, CorvaTime past)
{
    CorvaHandle stream, player;
    CHECK(corvaCreateStream(dvr, cameraId, CORVA_STREAM_HIGH, &stream));
    CHECK(corvaEnableUserRendering(stream));
    CHECK(corvaCreatePlayer(context, &player));
    CHECK(corvaAddStream(player, stream));

    printf("Playing camera %s live\n", cameraId);
    CHECK(corvaStartLive(player));
    watch(dvr, stream, 3, "live.bmp");

    printf("Playing its recording of ten minutes ago\n");
    CHECK(corvaStartRecorded(player, past));
    watch(dvr, stream, 1, "recorded.bmp");

    CHECK(corvaDestroyPlayer(player));
    CHECK(corvaDestroyStream(stream));
}

static void exportFiles(CorvaHandle dvr, const char* cameraId, CorvaTime time)
{
    CorvaHandle handle;
    printf("Exporting a still and ten seconds\n");

    Task still = {.file = createFile("still.jpg")};
    CHECK(corvaExportImage(dvr, cameraId, CORVA_STREAM_DEFAULT, time, 640, 360, onExportPiece, &still, &handle));
    check("The still", await(&still, "still.jpg").result);
    closeFile(still.file, "still.jpg");

    Task clip = {.file = createFile("clip.mp4")};
    CHECK(
        corvaStartExport(dvr, cameraId, CORVA_STREAM_DEFAULT, time, 10 * SECOND, NULL, onExportPiece, &clip, &handle));
    check("The clip", await(&clip, "clip.mp4").result);
    closeFile(clip.file, "clip.mp4");
    CHECK(corvaCancelExport(handle));
}

/* `words` are HOST STREAM_PORT API_PORT USER PASSWORD. */
static void startDirectConnect(CorvaHandle context, char** words, Task* task)
{
    CorvaHandle op;
    CHECK(corvaStartConnectDvr(context, words[0], words[3], words[4], atoi(words[1]), atoi(words[2]), onConnected, task,
                               &op));
}

/* `words` are SERVICE_URL TENANT DEVICE USER PASSWORD, and then STUN_SERVER or NULL. */
static void startCloudConnect(CorvaHandle context, char** words, Task* task)
{
    CorvaHandle session, op;
    CHECK(corvaCreateCloudSession(context, words[0], words[5] ? words[5] : "", NULL, words[3], words[4], &session));
    CHECK(corvaStartConnectCloudDvr(session, words[1], words[2], onConnected, task, &op));
    /* A host with more recorders would keep the session, so that they share one login. */
    CHECK(corvaDestroyCloudSession(session));
}

int main(int argc, char** argv)
{
    const int throughCloud = argc > 1 && strcmp(argv[1], "--cloud") == 0;
    if (throughCloud ? argc != 7 && argc != 8 : argc != 6) {
        fprintf(stderr, "usage: %s HOST STREAM_PORT API_PORT USER PASSWORD\n", argv[0]);
        fprintf(stderr, "       %s --cloud SERVICE_URL TENANT DEVICE USER PASSWORD [STUN_SERVER]\n", argv[0]);
        return 2;
    }

    CorvaHandle context, op;
    pthread_t loop;
    CHECK(corvaSetLogCallback(onLogLine, stderr));
    CHECK(corvaSetLogLevel(NULL, 3));
    CHECK(corvaInitContext(&context));
    check("pthread_create", pthread_create(&loop, NULL, runLoop, &context) ? CORVA_ERR_UNEXPECTED : CORVA_OK);

    Task connect = {0}, clock = {0};
    if (throughCloud)
        startCloudConnect(context, argv + 2, &connect);
    else
        startDirectConnect(context, argv + 1, &connect);
    check("Connecting", await(&connect, NULL).result);
    const CorvaHandle dvr = (CorvaHandle)connect.value;
    CHECK(corvaGetSystemTime(dvr, onTime, &clock, &op));
    check("Reading the recorder's clock", await(&clock, NULL).result);

    CorvaCameraInfo* cameras;
    int count;
    CHECK(corvaGetCameraInfo(dvr, &cameras, &count));
    printf("The recorder has %d cameras\n", count);
    for (int i = 0; i < count; ++i)
        printf("  %-4s %-16s %s%s\n", cameras[i].id, cameras[i].name, cameras[i].model,
               cameras[i].audio ? ", with sound" : "");
    if (count > 0) {
        const CorvaTime past = clock.value - 600 * SECOND;
        play(context, dvr, cameras[0].id, past);
        exportFiles(dvr, cameras[0].id, past);
        CHECK(corvaFreeCameraInfo(cameras));
    }

    CHECK(corvaDestroyDvrConnection(dvr));
    CHECK(corvaStop(context));
    pthread_join(loop, NULL);
    corvaDestroyContext(context);
    return EXIT_SUCCESS;
}
