/*
 * libwebfetch: the lobby's download library, loaded at run time.
 *
 * One transfer per DownloadFile call, over HTTP or HTTPS, on a thread of its
 * own. Bytes go to "<localPath>.part", described by "<localPath>.part.state"
 * (URL, announced size, ETag, Last-Modified); the file appears under
 * localPath only once its size matches the announced length. Starting again
 * for the same path resumes where the part ends when the server still has the
 * same file: with Range and If-Range when the URL is the part's (its scheme
 * aside), else by taking the whole answer and keeping the bytes the part
 * already holds when the answer's validator (strong ETag, else Last-Modified)
 * and size are the part's. Only an answer of another file begins the part
 * from zero. A failed transfer keeps its part; StopDownload keeps it too.
 *
 * A transfer fails when no byte arrives for 60 seconds; there is no limit on
 * its total time. A transfer begun on https follows redirects to https only.
 *
 * Texts are narrow (UTF-8 paths on this system). Callbacks receive the
 * library's own copies of the texts given to DownloadFile, byte for byte.
 */
#ifndef WEBFETCH_WEBFETCH_H
#define WEBFETCH_WEBFETCH_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(WEBFETCH_BUILDING)
#define WEBFETCH_API __attribute__((visibility("default")))
#else
#define WEBFETCH_API
#endif

/* Error codes of the completion callback. */
enum {
    WEBFETCH_ERROR_URL_EMPTY = 1,       /* "Url empty." */
    WEBFETCH_ERROR_URL_PARSE = 2,       /* "Url parse err.": not an http or https URL */
    WEBFETCH_ERROR_SAVE_PATH_EMPTY = 3, /* "Save path empty." */
    WEBFETCH_ERROR_REQUEST = 4,         /* "Send Request fail.": no connection, an HTTP
                                           error status, a stall, a broken reply */
    WEBFETCH_ERROR_RETRY_NONE = 5,      /* "Retry type none." (not reported) */
    WEBFETCH_ERROR_RETRY_MAX = 6,       /* "Retry times max.": the connection kept
                                           breaking off after the transfer had resumed */
    WEBFETCH_ERROR_SIZE_ZERO = 7,       /* "Download size = 0." */
    WEBFETCH_ERROR_TEMP_FILE = 8,       /* "Open tmp file fail.": the part file could not
                                           be created, written or renamed */
    WEBFETCH_ERROR_STOPPED = 9,         /* stopped by StopDownload */
    WEBFETCH_ERROR_NO_SPACE = 10        /* the disk of localPath has no room left for the
                                           part or its state (a write failed for want of
                                           space); the part keeps what was written */
};

/* DownloadFile's reserved argument: 0, or WEBFETCH_DETAILED_ERRORS to have
 * the completion's errorCode tell the cause of a failure as well: the code
 * above in its low byte (errorCode & 0xFF), and in the bits above it
 * (errorCode >> 8) the final HTTP status of an answer that was refused
 * (100-599), or one of the WEBFETCH_CAUSE_ values, or 0 when there is none to
 * tell. */
enum { WEBFETCH_DETAILED_ERRORS = 1 };
enum {
    WEBFETCH_CAUSE_NO_CONNECTION = 1, /* the host was not found or not reached */
    WEBFETCH_CAUSE_TLS = 2,           /* the TLS handshake failed: a certificate nothing trusts */
    WEBFETCH_CAUSE_STALLED = 3,       /* nothing came for the stall limit */
    WEBFETCH_CAUSE_CUT = 4,           /* the connection broke off */
    WEBFETCH_CAUSE_OTHER_PROTOCOL = 5 /* redirected to a protocol the transfer may not take: one other
                                         than http or https, or plain http after https */
};

/* Progress of a transfer: total is the whole file's size (0 while the server
 * has announced none), done the bytes held so far, resumed ones included.
 * Reported a few times a second while the body comes in, also while the
 * server sends nothing (done then stays), and once more at the end. A start
 * that resumes a part reports the part's bytes from its beginning on, also
 * while the server has not answered yet. The body of an error answer is
 * never reported. */
typedef void (*WebfetchProgressCallback)(const char* localPath, int64_t total, int64_t done);

/* The end of a transfer; called exactly once for every non-zero handle, never
 * before DownloadFile has returned. ok is true only when localPath holds the
 * whole file. The completion of a stopped transfer (WEBFETCH_ERROR_STOPPED)
 * comes about a second after StopDownload returned, or at once when
 * DownloadFile is called again for its path. */
typedef void (*WebfetchCompletionCallback)(const char* localPath, bool ok, int errorCode, const char* url);

/* Starts downloading url into localPath. reserved is 0 or
 * WEBFETCH_DETAILED_ERRORS. Returns a non-zero
 * handle (never -1) when the transfer runs, 0 when nothing was started: a
 * transfer for the same localPath is still running, or no thread could be
 * made. Bad arguments are reported through the completion callback. */
WEBFETCH_API int DownloadFile(int id, const char* url, const char* localPath, int reserved,
                              WebfetchProgressCallback progress, WebfetchCompletionCallback completion);

/* Reserved; does nothing and returns -1. */
WEBFETCH_API int DownloadFileEx(int a, int b, int c);

/* Saves the page at url to localPath (whole, or not at all) and returns 0;
 * -1 on failure. Blocks until the page is saved. reserved is 1. */
WEBFETCH_API int DownloadHtml(const char* url, const char* localPath, int reserved);

/* Stops every running transfer started with id, keeping their parts. Returns
 * once they no longer touch their files (their completions come later). */
WEBFETCH_API void StopDownload(int id);

/* Entry-point types for callers that look the functions up by name. */
typedef int (*WebfetchDownloadFileFn)(int, const char*, const char*, int, WebfetchProgressCallback,
                                      WebfetchCompletionCallback);
typedef int (*WebfetchDownloadFileExFn)(int, int, int);
typedef int (*WebfetchDownloadHtmlFn)(const char*, const char*, int);
typedef void (*WebfetchStopDownloadFn)(int);

#ifdef __cplusplus
}
#endif

#endif /* WEBFETCH_WEBFETCH_H */
