/*
 * corvaapi: live and recorded video, steering and exports for networked video recorders.
 *
 * The loop
 *   A context does its network work and calls its callbacks on one thread of yours: the one inside corvaRun. Nothing
 *   progresses while no thread is there. Decoding runs on threads of the context's own.
 *
 * Threads
 *   Every function may be called from any thread. Those that reach a context's objects hold that context's lock while
 *   they run, so they wait for a running callback to return; the few that do not take it say so.
 *
 * Callbacks
 *   Completion and export callbacks run inside corvaRun, under the context's lock: never inside the function that
 *   starts the work, nor before it has written its handle, but perhaps before its caller on another thread has seen it
 *   return. They may call any function here except corvaRun. They must not wait for another thread that calls the
 *   library, because that thread may be waiting for the lock; for the same reason, the callbacks of two contexts must
 *   not use each other's objects in both directions. The whole context stands still while they run, so keep them
 *   short. A callback must not throw. If the starting function fails, the callback is never called. Work that is
 *   unfinished when corvaRun returns gets no callback either, so all user pointers of that context may be freed then.
 *
 * Handles and ownership
 *   Each kind of object has its own numbering from 1; 0 is never a handle, and a number is not issued twice. An object
 *   keeps alive what it was made from, so handles may be destroyed in any order.
 *
 * Unloading
 *   Before unloading the library, stop every context and destroy every handle: the library's threads end only with the
 *   last object of their context. Each unloading leaves about 100 KB and a few kernel handles behind. Once a
 *   peer-to-peer session has been made (a cloud session with a STUN server), the library stays loaded until the process
 *   ends, because SCTP keeps a thread; on Linux it always stays. Loading it again then finds it as it was, with its log
 *   callbacks. On Windows a process may exit while a context is running; on Linux, stop it first.
 *
 * Connections
 *   A context lends at most 32 HTTP connections at a time to the requests that its functions make of its direct
 *   recorders, and at most 8 of them at once to one recorder; a cloud session has pools of its own with the same
 *   limits, where the 8 are for one relay host, which all the devices that it carries share. A request that finds
 *   its recorder's 8 lent, or all 32, waits for a connection, behind the earlier requests to that recorder, for as long
 *   as its response time-out (60 s); so does a cloud device's request for its device's login. Then it fails with
 *   CORVA_ERR_TIMEOUT. So a recorder that stops answering holds back only the requests to it: those to every other
 *   recorder get a connection at once, while its own are answered once it answers again or end with their time-out.
 *   What a stream sends does not count against those limits and never waits behind them: its attempts to connect, its
 *   WebSocket upgrade, the request for its stream token, and every request of its HTTP session (the download, for as
 *   long as it lasts, the requests that carry what the stream sends, and the closes of its channels) hold connections
 *   of their own; through the cloud so do the presentation of a device's login to its relay and the offer of a
 *   peer-to-peer link. So streams whose recorder or relay has gone silent, before or in the middle of their sessions,
 *   hold up no other request and no other recorder's stream, and the host's requests hold up no stream's start.
 *   The library sets no limit on such connections; only the recorders and the system's sockets do. A stream over an
 *   HTTP session from a recorder that refuses WebSockets keeps about two: its download, and one for its requests,
 *   which stays open between them; a cloud recorder reached without a peer-to-peer link keeps the same for all of
 *   its streams.
 *
 * Results
 *   Beyond the codes named with it, a function gives CORVA_ERR_INVALID_HANDLE for an unknown handle (checked first),
 *   CORVA_ERR_INVALID_ARGUMENT for a NULL pointer that it does not say it accepts, CORVA_ERR_OUT_OF_MEMORY, and
 *   CORVA_ERR_UNEXPECTED, whose cause goes to the log.
 *
 * Texts
 *   Texts are zero-terminated bytes that travel to and from the recorder unchanged; use UTF-8. The library copies what
 *   it needs before it returns.
 *
 * Trust
 *   A recorder's web API is reached over HTTPS, but its certificate is NOT checked, and its stream port is NOT
 *   encrypted: use direct connections only on a network that you trust. The same holds for a cloud relay and for a
 *   peer-to-peer link. The cloud service, which is sent the account's password, is checked by name and chain against
 *   the system's trust store; a private certificate authority has to be installed there.
 */
#ifndef CORVAAPI_H
#define CORVAAPI_H

#include <stdint.h>

#ifdef _WIN32
#include <windows.h>
#ifdef CORVA_BUILDING_LIBRARY
#define CORVA_API __declspec(dllexport)
#else
#define CORVA_API __declspec(dllimport)
#endif
#else
#define CORVA_API __attribute__((visibility("default")))

/* Stand-ins for the three Windows types that the interface uses. */
typedef void* HWND;

typedef struct FILETIME {
    uint32_t dwLowDateTime;
    uint32_t dwHighDateTime;
} FILETIME;

typedef struct SYSTEMTIME {
    uint16_t wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
} SYSTEMTIME;
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t CorvaHandle;

/** Microseconds since 1970-01-01 00:00:00 UTC. */
typedef uint64_t CorvaTime;

typedef int32_t CorvaResult;
enum {
    CORVA_OK = 0,
    CORVA_ERR_UNEXPECTED = 2,
    CORVA_ERR_INVALID_HANDLE = 3,
    CORVA_ERR_INVALID_ARGUMENT = 4,
    CORVA_ERR_OUT_OF_MEMORY = 5,
    CORVA_ERR_NETWORK = 6,        /**< The connection broke, or the recorder declined to move a camera. */
    CORVA_ERR_HTTP_STATUS = 7,    /**< The recorder answered with an error, or with something unreadable. */
    CORVA_ERR_NOT_AUTHORIZED = 8, /**< The login was refused. */
    CORVA_ERR_BAD_HOST_NAME = 9,
    CORVA_ERR_CONNECT_FAILED = 10,
    CORVA_ERR_TIMEOUT = 11,
    CORVA_ERR_UNKNOWN_CAMERA = 12,
    CORVA_ERR_NO_SUCH_STREAM = 13,
    CORVA_ERR_NO_FRAME = 14,
    CORVA_ERR_NO_NEW_FRAME = 15,
    CORVA_ERR_BUFFER_TOO_SMALL = 16,
    CORVA_ERR_CLOUD_CONNECT_FAILED = 18,
    CORVA_ERR_EXPORT_FAILED = 19 /**< The recorder could not make the clip. */
};

/*
 * Contexts
 */

/**
 * Creates a context, with its decoding threads and, on Windows, its sound device. Without one, it plays no sound. The
 * device needs a hidden window, which belongs to the calling thread and lasts as long as that thread does.
 */
CORVA_API CorvaResult corvaInitContext(CorvaHandle* outContext);

/** Runs the context's loop on the calling thread until corvaStop. Call it from one thread only. */
CORVA_API CorvaResult corvaRun(CorvaHandle context);

/**
 * Makes corvaRun return, now or as soon as it is called; does not wait for that and takes no lock. A stop is final: to
 * go on, create a new context. A destroyed context can still be stopped for as long as it is being run.
 */
CORVA_API CorvaResult corvaStop(CorvaHandle context);

/**
 * Gives up the handle, without stopping the loop or waiting for a callback. The context lives on while anything made
 * from it does; once it is not being run either, its unfinished operations and stills are dropped. The call that
 * destroys the last of it waits for its threads, and so for any name look-up in progress.
 */
CORVA_API void corvaDestroyContext(CorvaHandle context);

/*
 * Logging. It is shared by all contexts, and may be set up before there is one.
 */

/** `level` is 1 (FATAL), 2 (ERROR), 3 (WARNING), 4 (NOTICE), 5 (INFO), 6 (DEBUG) or 7 (SPAM). `line` ends in "\n". */
typedef void (*CorvaLogCallback)(void* user, int level, const char* line);

/**
 * Sets the most detailed level that is logged under one tag (the word in square brackets in each line), where 0 means
 * "as the rest"; or, with a NULL or empty tag, for the rest, which starts at 4.
 */
CORVA_API CorvaResult corvaSetLogLevel(const char* tag, int level);

/**
 * Adds a receiver of log lines, beside any earlier ones. None can be removed, so the callback and `user` must stay
 * valid for as long as the library is loaded (see "Unloading"). The callback runs on whichever thread logs, one call at
 * a time, and must not call the library.
 */
CORVA_API CorvaResult corvaSetLogCallback(CorvaLogCallback callback, void* user);

/*
 * Times. These five take no lock, and all of them work in UTC.
 */

/**
 * The time of a date; months and days count from 1. A day past the end of its month carries over.
 * CORVA_ERR_INVALID_ARGUMENT: a part is out of its range, or the year is not within 1970 to 60735.
 */
CORVA_API CorvaResult corvaTimeFromParts(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                                         unsigned second, unsigned microsecond, CorvaTime* out);

/** CORVA_ERR_INVALID_ARGUMENT: a FILETIME cannot hold the time. */
CORVA_API CorvaResult corvaTimeToFileTime(CorvaTime time, FILETIME* out);

/** CORVA_ERR_INVALID_ARGUMENT: the time is before 1970. */
CORVA_API CorvaResult corvaTimeFromFileTime(const FILETIME* in, CorvaTime* out);

/** CORVA_ERR_UNEXPECTED: a SYSTEMTIME cannot hold the time. */
CORVA_API CorvaResult corvaTimeToSystemTime(CorvaTime time, SYSTEMTIME* out);

/** CORVA_ERR_UNEXPECTED: there is no such date. CORVA_ERR_INVALID_ARGUMENT: the time is before 1970. */
CORVA_API CorvaResult corvaTimeFromSystemTime(const SYSTEMTIME* in, CorvaTime* out);

/*
 * Recorders
 *
 * A function with an `outOp` starts an operation and returns at once. The callback, which may be NULL, comes exactly
 * once; `user` may be freed in it. Any operation can end with CORVA_ERR_NETWORK, CORVA_ERR_HTTP_STATUS,
 * CORVA_ERR_NOT_AUTHORIZED, CORVA_ERR_BAD_HOST_NAME, CORVA_ERR_CONNECT_FAILED or CORVA_ERR_TIMEOUT. An operation's
 * handle needs no destroying.
 */

/** `dvr` is the new connection, for you to destroy, or 0 after a failure. Without a callback, a connection that was
 * made is dropped at once. */
typedef void (*CorvaConnectCallback)(void* user, CorvaResult result, CorvaHandle dvr);
typedef void (*CorvaOpCallback)(void* user, CorvaResult result);
/** `time` is 0 after a failure. */
typedef void (*CorvaSystemTimeCallback)(void* user, CorvaResult result, CorvaTime time);

/**
 * Connects to a recorder by name or IPv4 address, and fetches its cameras and time zone. A port of 0 means 80 for
 * streams and 443 for the API. The login replaces any earlier one that the context has for that host and those ports.
 * CORVA_ERR_INVALID_ARGUMENT: a port is out of range, or the host is empty or holds a control character, a blank or one
 * of "/?#@".
 */
CORVA_API CorvaResult corvaStartConnectDvr(CorvaHandle context, const char* host, const char* userName,
                                           const char* password, int streamPort, int apiPort,
                                           CorvaConnectCallback callback, void* user, CorvaHandle* outOp);

/** Gives up the handle. Streams, operations and exports made from the connection go on. */
CORVA_API CorvaResult corvaDestroyDvrConnection(CorvaHandle dvr);

/** Fetches the cameras and the time zone again. Whichever of the two cannot be fetched keeps its old value. */
CORVA_API CorvaResult corvaRefreshDvrInfo(CorvaHandle dvr, CorvaOpCallback callback, void* user, CorvaHandle* outOp);

/** Reads the recorder's clock. */
CORVA_API CorvaResult corvaGetSystemTime(CorvaHandle dvr, CorvaSystemTimeCallback callback, void* user,
                                         CorvaHandle* outOp);

/**
 * Pans and tilts a camera. The numbers go to the recorder unchecked, with six significant digits. When the recorder
 * declines, the result is CORVA_ERR_NETWORK.
 * CORVA_ERR_INVALID_ARGUMENT: the camera id is "", or would name another path than its own: once percent-decoded,
 * it is "." or "..", or holds "/" or "\". Any other "%" goes to the recorder as it is.
 */
CORVA_API CorvaResult corvaPanTilt(CorvaHandle dvr, const char* cameraId, double pan, double tilt,
                                   CorvaOpCallback callback, void* user, CorvaHandle* outOp);

/** Zooms a camera; otherwise as corvaPanTilt. */
CORVA_API CorvaResult corvaZoom(CorvaHandle dvr, const char* cameraId, double zoom, CorvaOpCallback callback,
                                void* user, CorvaHandle* outOp);

/** Accepts any operation that was ever started, and does NOT stop it: its callback still comes. */
CORVA_API CorvaResult corvaCancelOp(CorvaHandle op);

typedef struct CorvaCameraStream {
    uint64_t reserved; /**< Always 0. */
    const char* logicalName;
    const char* streamUrl;
} CorvaCameraStream;

/** One camera, as its recorder describes it. No pointer in it is NULL, and the flags are 0 or 1. */
typedef struct CorvaCameraInfo {
    const char* id; /**< What the functions that take a `cameraId` want. */
    const char* name;
    const char* ipAddress;
    int32_t integrationId;
    const char* manufacturer;
    const char* model;
    int32_t streamCount;
    const CorvaCameraStream* streams;
    int32_t audio;
    const char* accessUrl;
    int32_t ptzEnabled;
    int32_t afzEnabled;
    int32_t focusEnabled;
    int32_t hiddenEnabled;
    int32_t motionDetection;
    const char* protocol;
    const char* status;
} CorvaCameraInfo;

/**
 * Copies the cameras that were in service at the last connect or refresh. The array and all that it points to are
 * yours until corvaFreeCameraInfo. Without cameras the array is NULL, and there is nothing to free.
 */
CORVA_API CorvaResult corvaGetCameraInfo(CorvaHandle dvr, CorvaCameraInfo** outArray, int* outCount);

/** Frees an array from corvaGetCameraInfo. Takes no lock. */
CORVA_API CorvaResult corvaFreeCameraInfo(CorvaCameraInfo* array);

/** Adds the offset that the recorder's time zone has at that time. */
CORVA_API CorvaResult corvaConvertToDvrTime(CorvaHandle dvr, CorvaTime utc, CorvaTime* outLocal);

/**
 * The reverse of corvaConvertToDvrTime, except for local times that a change of the clocks skips or repeats.
 * CORVA_ERR_INVALID_ARGUMENT: `local` is 0.
 */
CORVA_API CorvaResult corvaConvertToUtcTime(CorvaHandle dvr, CorvaTime local, CorvaTime* outUtc);

/*
 * The cloud
 */

/**
 * Describes an account on a cloud service; nothing is sent before the first connect. `stunServer` is "host" or
 * "host:port"; when it is empty, no peer-to-peer link is tried and streams go through the relay. `reserved` is ignored.
 * `serviceUrl` should begin with "https://": with "http://" the password travels in the clear. The system's trust
 * store is read by this call, which can hold up the event loop for a tenth of a second. The first session with a STUN
 * server starts a thread that never ends, so from then on the library stays loaded until the process exits.
 */
CORVA_API CorvaResult corvaCreateCloudSession(CorvaHandle context, const char* serviceUrl, const char* stunServer,
                                              const void* reserved, const char* userName, const char* password,
                                              CorvaHandle* outSession);

/** Gives up the handle. Recorders that were connected through the session stay connected. */
CORVA_API CorvaResult corvaDestroyCloudSession(CorvaHandle session);

/**
 * Connects to a recorder of the account; the connection then works like a direct one, and renews its login by itself.
 * The operation ends with CORVA_ERR_NOT_AUTHORIZED when the cloud refuses the login, and with
 * CORVA_ERR_CLOUD_CONNECT_FAILED when it fails in any other way; after the login it can end as a direct connect does.
 * CORVA_ERR_UNEXPECTED: an id is empty, the tenant's has a control character, or the device's is "." or ".." or holds
 * a slash or backslash, also percent-encoded.
 */
CORVA_API CorvaResult corvaStartConnectCloudDvr(CorvaHandle session, const char* tenantId, const char* deviceId,
                                                CorvaConnectCallback callback, void* user, CorvaHandle* outOp);

/*
 * Streams. A stream is one camera's video and sound. It plays while it is in a player, and reconnects by itself, also
 * to a recorder that turns its starts away for a while after an outage (too many streams, not ready): until its
 * pictures come again, every start that is turned away so is made again two seconds later, the host's too. Once they
 * have come, a start of the host's that the recorder turns away stays so until the next start. A stream whose camera
 * the recorder's web API will not let it play asks again, less and less often down to once a minute, and at once at
 * the next start.
 */

typedef int32_t CorvaStreamType;
enum {
    CORVA_STREAM_HIGH = 0,   /**< The camera's "high" stream, else "medium", else "low". */
    CORVA_STREAM_MEDIUM = 1, /**< "medium", else "high", else "low". */
    CORVA_STREAM_LOW = 2,    /**< "low", else "medium", else "high". */
    CORVA_STREAM_EVENT = 3,  /**< The recorder's event recording, else its default one. */
    CORVA_STREAM_DEFAULT = 4 /**< The recorder's default recording. */
};

/**
 * Creates a stream. To see it, attach it to a pane or enable user rendering, before or after it starts to play: a
 * stream of a player that gets its video late joins in at the player's time, and one that has none holds nobody back.
 * CORVA_ERR_UNKNOWN_CAMERA; CORVA_ERR_NO_SUCH_STREAM; CORVA_ERR_INVALID_ARGUMENT for an unknown type;
 * CORVA_ERR_UNEXPECTED for a NULL camera id.
 */
CORVA_API CorvaResult corvaCreateStream(CorvaHandle dvr, const char* cameraId, CorvaStreamType streamType,
                                        CorvaHandle* outStream);

/** Gives up the handle. Remove the stream from its player first, or it plays on there until the player is destroyed. */
CORVA_API CorvaResult corvaDestroyStream(CorvaHandle stream);

/**
 * Switches the stream's sound, which starts off and is heard only at speed 1. Does nothing in a context without a sound
 * device, and on Linux.
 */
CORVA_API CorvaResult corvaEnableAudio(CorvaHandle stream, int enable);

/**
 * Sends the stream's video to corvaGetCurrentFrame, taking it away from a pane. Fetch regularly: the stream waits for
 * you. Does nothing while user rendering is on, even when a pane has taken the video since.
 */
CORVA_API CorvaResult corvaEnableUserRendering(CorvaHandle stream);

/** Undoes corvaEnableUserRendering. A pane that has taken the video since then keeps it. */
CORVA_API CorvaResult corvaDisableUserRendering(CorvaHandle stream);

/** Rows run from the top and have no padding. */
typedef uint32_t CorvaFrameFormat;
enum {
    CORVA_FRAME_RGB24 = 0,   /**< R, G, B for each pixel: width * height * 3 bytes. */
    CORVA_FRAME_YUYV422 = 1, /**< Y0, U, Y1, V for each pair of pixels: width * height * 2 bytes. */
    CORVA_FRAME_YUV420P = 2  /**< The Y plane, then U and V at half the width and height: width * height * 3 / 2. */
};

typedef struct CorvaFrameInfo {
    CorvaTime time;
    int32_t width;
    int32_t height;
} CorvaFrameInfo;

/**
 * Copies the picture that is due now into your buffer, at its own size. A picture is new until it has been copied once.
 * `outInfo` and `outRequiredSize` may be NULL; to learn the size, pass a `bufferSize` of 0.
 * CORVA_ERR_NO_NEW_FRAME: `newFrameOnly` is set and there is no new picture.
 * CORVA_ERR_NO_FRAME: there is none at all, or user rendering is off.
 * CORVA_ERR_BUFFER_TOO_SMALL: `outRequiredSize` has been set.
 * CORVA_ERR_INVALID_ARGUMENT: there is a picture, but the format is unknown or the buffer is NULL.
 */
CORVA_API CorvaResult corvaGetCurrentFrame(CorvaHandle stream, int newFrameOnly, CorvaFrameFormat frameFormat,
                                           CorvaFrameInfo* outInfo, void* buffer, int bufferSize, int* outRequiredSize);

/*
 * Players. A player keeps its streams in step.
 */

CORVA_API CorvaResult corvaCreatePlayer(CorvaHandle context, CorvaHandle* outPlayer);

/** Removes the player's streams from it and destroys it. */
CORVA_API CorvaResult corvaDestroyPlayer(CorvaHandle player);

/**
 * Adds a stream, which joins in with what the player is doing, also after a start that failed. Adding it again does
 * nothing.
 * CORVA_ERR_INVALID_ARGUMENT: the stream is in another player, or belongs to another context.
 * CORVA_ERR_UNEXPECTED: in recorded play, it has neither a pane nor user rendering; it has been added all the same, and
 * joins in once it has one.
 */
CORVA_API CorvaResult corvaAddStream(CorvaHandle player, CorvaHandle stream);

/**
 * Removes a stream. In recorded play it goes on by itself from the picture it showed, at the player's speed and
 * direction, or stays paused with it. Does nothing when it is not in this player.
 */
CORVA_API CorvaResult corvaRemoveStream(CorvaHandle player, CorvaHandle stream);

/** Plays what the cameras see now. */
CORVA_API CorvaResult corvaStartLive(CorvaHandle player);

/**
 * Plays the recordings from that time; also the way to seek. Gaps that all streams share are skipped: from 5 seconds
 * on at speeds up to 2, and from a minute on in backward or faster play, which shows key frames only and takes a
 * shorter gap for key frames far apart. Play that reaches the present turns live; play that began less than ten
 * seconds before the present may fail to. A stream shows
 * pictures only while it has a pane or user rendering; one that gets either later joins in at the player's time.
 * When no stream finds a picture, as when a lone stream is started inside a gap of 5 seconds or more, or after the end
 * of every stream's recording, play stands still with nothing on show until the next start, which plays as usual. A
 * start after the end of every recording within 30 seconds of the present is at the live edge: play turns live as it
 * does when it reaches the present; the present is each recorder's own, as its live pictures tell it. When the
 * streams cannot reach the recorder, the start is made again as soon as one of them has reconnected. A stream whose
 * recorder leaves its start unanswered holds the others up for about a second: they play on, and it joins them at the
 * player's time when its answer comes; if no other stream could play meanwhile, play waits at the start's time and
 * begins there once it answers. A start left unanswered for 10 seconds is made again on a new connection. A pause made
 * with corvaPause holds throughout.
 * CORVA_ERR_INVALID_ARGUMENT: `start` is 0.
 * CORVA_ERR_UNEXPECTED: the player's first stream has neither a pane nor user rendering; the others play all the same,
 * and it joins them once it has one.
 */
CORVA_API CorvaResult corvaStartRecorded(CorvaHandle player, CorvaTime start);

/** Freezes the picture. Pausing live play ends it: corvaResume goes on from the same moment. */
CORVA_API CorvaResult corvaPause(CorvaHandle player);

CORVA_API CorvaResult corvaResume(CorvaHandle player);

/**
 * Sets the speed: 1 is normal, and a negative one plays backwards. Backwards and above 2, only key frames are shown.
 * In live play a speed below 1 ends it, and recorded play goes on from the picture on show; any other is ignored.
 * CORVA_ERR_INVALID_ARGUMENT: the speed is not a finite number.
 */
CORVA_API CorvaResult corvaSetSpeed(CorvaHandle player, double speed);

CORVA_API CorvaResult corvaGetSpeed(CorvaHandle player, double* outSpeed);

/** The time that the player's clock shows. In live play that is this computer's time, not the pictures'. */
CORVA_API CorvaResult corvaGetPlaybackTime(CorvaHandle player, CorvaTime* outTime);

/*
 * Drawing (Windows only). A surface covers one of your windows with Direct3D 9; its panes each show one stream.
 */

/** In the surface's pixels. `right` and `bottom` are just outside. */
typedef struct CorvaRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} CorvaRect;

/**
 * Creates a surface of that many pixels on a window, which must outlive it. A size of 0 means that of the window's
 * client area.
 * CORVA_ERR_INVALID_ARGUMENT: a size of 2^31 or more. CORVA_ERR_UNEXPECTED: there is no Direct3D, as on Linux.
 */
CORVA_API CorvaResult corvaCreateRenderSurface(CorvaHandle context, HWND window, unsigned width, unsigned height,
                                               CorvaHandle* outSurface);

/**
 * Gives up the handle. The surface lives on while one of its panes does, and while a thread holds its lock: then only
 * that thread's corvaUnlockRenderSurface still takes the handle. Draws that were waiting for the lock give
 * CORVA_ERR_INVALID_HANDLE and draw nothing.
 */
CORVA_API CorvaResult corvaDestroyRenderSurface(CorvaHandle surface);

/**
 * Changes the size from the next draw on. Does not take the context's lock.
 * CORVA_ERR_INVALID_ARGUMENT: a negative size.
 */
CORVA_API CorvaResult corvaResizeRenderSurface(CorvaHandle surface, int width, int height);

/**
 * Draws the pictures that are due and presents them, which waits for the screen's retrace. Call it over and over, from
 * one thread at a time: play waits for it. A device that is lost or cannot be made is only logged, and the next draw
 * makes a new one. Does not take the context's lock.
 */
CORVA_API CorvaResult corvaDrawRenderSurface(CorvaHandle surface);

/**
 * Holds off drawing, so that the resizes and moves made until corvaUnlockRenderSurface appear together. The lock
 * belongs to the calling thread, which may take it again. Does not take the context's lock. Draws and resizes on other
 * threads wait for it, so do neither from a callback if its holder calls functions that need the context's lock.
 */
CORVA_API CorvaResult corvaLockRenderSurface(CorvaHandle surface);

/**
 * Does nothing on a thread that does not hold the surface's lock. Unlock even when you have destroyed the surface
 * meanwhile, as often as you locked it: a draw may be waiting. Does not take the context's lock.
 * CORVA_ERR_INVALID_HANDLE: the surface was destroyed, and this thread does not hold its lock.
 */
CORVA_API CorvaResult corvaUnlockRenderSurface(CorvaHandle surface);

/** Creates a pane over all earlier ones. Its picture keeps its proportions. Does not take the context's lock. */
CORVA_API CorvaResult corvaCreateRenderPane(CorvaHandle surface, const CorvaRect* rect, CorvaHandle* outPane);

/** Detaches the pane and removes it from its surface. */
CORVA_API CorvaResult corvaDestroyRenderPane(CorvaHandle pane);

/** Does not take the context's lock. */
CORVA_API CorvaResult corvaMoveRenderPane(CorvaHandle pane, const CorvaRect* rect);

/**
 * Shows the stream's video in the pane, in place of what the pane showed, and takes it away from any other pane and
 * from user rendering. CORVA_ERR_INVALID_ARGUMENT: the stream belongs to another context.
 */
CORVA_API CorvaResult corvaAttachStreamToPane(CorvaHandle pane, CorvaHandle stream);

/** Leaves the pane blank. */
CORVA_API CorvaResult corvaDetachPane(CorvaHandle pane);

/** The stream that was attached last, or 0 when there is none. */
CORVA_API CorvaResult corvaGetPaneStream(CorvaHandle pane, CorvaHandle* outStream);

/*
 * Exports. The recorder's file is handed to you as it arrives, unchanged.
 */

/**
 * Called with (CORVA_OK, 0, data, length) for each piece, which is valid only during the call, and then exactly once
 * with (result, 1, NULL, 0); `user` may be freed in that last call. Pieces may be followed by a failure, with the same
 * codes as an operation: the file is whole only when the last result is CORVA_OK.
 */
typedef void (*CorvaExportCallback)(void* user, CorvaResult result, int done, const void* data, unsigned length);

typedef struct CorvaExportOptions {
    int32_t audio;      /**< 0 leaves out the sound. */
    int32_t quality;    /**< Passed on to the recorder. */
    int32_t compatible; /**< Not 0 asks for the recorder's widely playable format. */
} CorvaExportOptions;

/**
 * Has the recorder make a clip, asks every two seconds until it is ready, and downloads it. `duration` is in
 * microseconds, cut to whole seconds. NULL options mean {1, 10, 1}. Can also end with CORVA_ERR_EXPORT_FAILED. Release
 * the handle with corvaCancelExport, also when the export has finished.
 * CORVA_ERR_INVALID_ARGUMENT: the type is neither CORVA_STREAM_EVENT nor CORVA_STREAM_DEFAULT, the camera id is one
 * that corvaPanTilt refuses, or the duration is 2^63 or more.
 */
CORVA_API CorvaResult corvaStartExport(CorvaHandle dvr, const char* cameraId, CorvaStreamType streamType,
                                       CorvaTime start, uint64_t duration, const CorvaExportOptions* options,
                                       CorvaExportCallback callback, void* user, CorvaHandle* outExport);

/** Ends a clip export and destroys its handle. No callback follows, so `user` may be freed once this has returned. */
CORVA_API CorvaResult corvaCancelExport(CorvaHandle clipExport);

/**
 * Fetches the picture of one moment at that size; type and camera id are checked as by corvaStartExport. It cannot be
 * cancelled and needs no destroying. Its handle is numbered apart from the clips': never pass it to corvaCancelExport.
 */
CORVA_API CorvaResult corvaExportImage(CorvaHandle dvr, const char* cameraId, CorvaStreamType streamType,
                                       CorvaTime time, int width, int height, CorvaExportCallback callback, void* user,
                                       CorvaHandle* outExport);

#ifdef __cplusplus
}
#endif

#endif
