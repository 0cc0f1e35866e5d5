/*
 * Shows all cameras of a recorder in a window, in step, with keys to move through the recordings.
 *
 *   viewer HOST STREAM_PORT API_PORT USER PASSWORD
 */
#include <corvaapi.h>

#include <stdio.h>
#include <stdlib.h>

enum { MAX_CAMERAS = 16, GAP = 2, SEEK_SECONDS = 10, WM_CONNECTED = WM_APP };

static const double speeds[] = {-8, -2, -1, 0.25, 0.5, 1, 2, 4, 8};

static HWND window;
static CorvaHandle context, dvr, player, surface;
static CorvaHandle streams[MAX_CAMERAS], panes[MAX_CAMERAS];
static int cameraCount;
static int heardCamera; /* counts from 1; 0 is silence */
static int paused;

static void check(CorvaResult result, const char* what)
{
    if (result != CORVA_OK) {
        fprintf(stderr, "Could not %s: result %d\n", what, (int)result);
        exit(1);
    }
}

static void printLog(void* user, int level, const char* line)
{
    (void)user, (void)level;
    fputs(line, stderr);
}

static DWORD WINAPI runLoop(void* unused)
{
    (void)unused;
    return (DWORD)corvaRun(context);
}

/* This runs on the loop's thread, which must not wait for the window's: so post, never send. */
static void onConnected(void* user, CorvaResult result, CorvaHandle connection)
{
    (void)user;
    PostMessageA(window, WM_CONNECTED, (WPARAM)result, (LPARAM)connection);
}

static void layOut(void)
{
    RECT client;
    GetClientRect(window, &client);
    const int width = client.right, height = client.bottom;
    if (width == 0 || height == 0)
        return; /* minimised */

    int columns = 1;
    while (columns * columns < cameraCount)
        ++columns;
    const int rows = (cameraCount + columns - 1) / columns;

    /* The lock matters to a host that draws on another thread: all of this then appears in one frame. */
    corvaLockRenderSurface(surface);
    corvaResizeRenderSurface(surface, width, height);
    for (int i = 0; i < cameraCount; ++i) {
        const int column = i % columns, row = i / columns;
        const CorvaRect cell = {width * column / columns + GAP, height * row / rows + GAP,
                                width * (column + 1) / columns - GAP, height * (row + 1) / rows - GAP};
        corvaMoveRenderPane(panes[i], &cell);
    }
    corvaUnlockRenderSurface(surface);
}

static void showCameras(void)
{
    CorvaCameraInfo* cameras;
    int count;
    check(corvaGetCameraInfo(dvr, &cameras, &count), "list the cameras");
    for (int i = 0; i < count && i < MAX_CAMERAS; ++i, ++cameraCount) {
        const CorvaRect nowhere = {0, 0, 0, 0};
        check(corvaCreateStream(dvr, cameras[i].id, CORVA_STREAM_DEFAULT, &streams[i]), "create a stream");
        check(corvaCreateRenderPane(surface, &nowhere, &panes[i]), "create a pane");
        check(corvaAttachStreamToPane(panes[i], streams[i]), "attach a stream");
        check(corvaAddStream(player, streams[i]), "add a stream to the player");
    }
    if (cameras)
        corvaFreeCameraInfo(cameras);

    layOut();
    check(corvaStartLive(player), "start live play");
    printf("Showing %d cameras\n", cameraCount);
    fflush(stdout);
}

static void updateTitle(void)
{
    CorvaTime time = 0;
    SYSTEMTIME clock = {0};
    double speed = 1;
    if (corvaGetPlaybackTime(player, &time) == CORVA_OK && time && corvaConvertToDvrTime(dvr, time, &time) == CORVA_OK)
        corvaTimeToSystemTime(time, &clock);
    corvaGetSpeed(player, &speed);

    char sound[32] = "off", text[256], shown[256];
    if (heardCamera)
        snprintf(sound, sizeof sound, "of camera %d", heardCamera);
    snprintf(text, sizeof text,
             "Corva - %02d:%02d:%02d, %s %gx, sound %s - "
             "[L] live  [Space] pause  [Left, Right] seek  [Up, Down] speed  [S] sound  [Esc] quit",
             clock.wHour, clock.wMinute, clock.wSecond, paused ? "paused" : "playing", speed, sound);
    GetWindowTextA(window, shown, sizeof shown);
    if (lstrcmpA(text, shown) != 0)
        SetWindowTextA(window, text);
}

static void seek(int seconds)
{
    CorvaTime time = 0;
    if (corvaGetPlaybackTime(player, &time) == CORVA_OK && time)
        corvaStartRecorded(player, time + (CorvaTime)(seconds * INT64_C(1000000)));
}

static void changeSpeed(int step)
{
    const int count = (int)(sizeof speeds / sizeof speeds[0]);
    double speed = 1;
    corvaGetSpeed(player, &speed);
    for (int i = 0; i < count; ++i) {
        if (speeds[i] == speed && i + step >= 0 && i + step < count)
            corvaSetSpeed(player, speeds[i + step]);
    }
}

static void hearNextCamera(void)
{
    heardCamera = (heardCamera + 1) % (cameraCount + 1);
    for (int i = 0; i < cameraCount; ++i)
        corvaEnableAudio(streams[i], i + 1 == heardCamera);
}

static void setPaused(int pause)
{
    if ((pause ? corvaPause(player) : corvaResume(player)) == CORVA_OK)
        paused = pause;
}

static void onKey(WPARAM key)
{
    switch (key) {
    case 'L':
        setPaused(0);
        corvaStartLive(player);
        break;
    case VK_SPACE: setPaused(!paused); break;
    case VK_LEFT: seek(-SEEK_SECONDS); break;
    case VK_RIGHT: seek(SEEK_SECONDS); break;
    case VK_UP: changeSpeed(1); break;
    case VK_DOWN: changeSpeed(-1); break;
    case 'S': hearNextCamera(); break;
    case VK_ESCAPE: PostQuitMessage(0); break;
    }
}

static LRESULT CALLBACK onMessage(HWND target, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CONNECTED:
        check((CorvaResult)wParam, "connect to the recorder");
        dvr = (CorvaHandle)lParam;
        showCameras();
        return 0;
    case WM_TIMER:
        corvaDrawRenderSurface(surface);
        updateTitle();
        return 0;
    case WM_SIZE:
        if (surface)
            layOut();
        return 0;
    case WM_KEYDOWN: onKey(wParam); return 0;
    case WM_CLOSE:
        /* The window has to outlive the surface, so main destroys it. */
        PostQuitMessage(0);
        return 0;
    default: return DefWindowProcA(target, message, wParam, lParam);
    }
}

static void createWindow(void)
{
    const WNDCLASSA windowClass = {
        .lpfnWndProc = onMessage, .hCursor = LoadCursor(NULL, IDC_ARROW), .lpszClassName = "CorvaViewer"};
    RegisterClassA(&windowClass);

    RECT frame = {0, 0, 960, 540};
    AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
    window = CreateWindowA(windowClass.lpszClassName, "", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                           frame.right - frame.left, frame.bottom - frame.top, NULL, NULL, NULL, NULL);
}

int main(int argc, char** argv)
{
    if (argc != 6) {
        fputs("usage: viewer HOST STREAM_PORT API_PORT USER PASSWORD\n", stderr);
        return 2;
    }

    corvaSetLogCallback(printLog, NULL);
    check(corvaInitContext(&context), "create a context");
    check(corvaCreatePlayer(context, &player), "create a player");
    createWindow();
    check(corvaCreateRenderSurface(context, window, 0, 0, &surface), "create a surface");
    layOut();
    ShowWindow(window, SW_SHOW);

    CorvaHandle operation;
    const HANDLE loop = CreateThread(NULL, 0, runLoop, NULL, 0, NULL);
    check(corvaStartConnectDvr(context, argv[1], argv[4], argv[5], atoi(argv[2]), atoi(argv[3]), onConnected, NULL,
                               &operation),
          "start to connect");

    /* Play waits for the draws. A timer keeps them coming while the window is being dragged or resized. */
    SetTimer(window, 1, USER_TIMER_MINIMUM, NULL);
    MSG message;
    while (GetMessageA(&message, NULL, 0, 0) > 0)
        DispatchMessageA(&message);

    corvaStop(context);
    WaitForSingleObject(loop, INFINITE);
    CloseHandle(loop);
    corvaDestroyPlayer(player);
    for (int i = 0; i < cameraCount; ++i) {
        corvaDestroyRenderPane(panes[i]);
        corvaDestroyStream(streams[i]);
    }
    corvaDestroyRenderSurface(surface);
    corvaDestroyDvrConnection(dvr);
    corvaDestroyContext(context);
    DestroyWindow(window);
    return 0;
}
