/* What paging costs with the Firebird client API alone, the measure for page_bench: SESSIONS
 * threads, each with an attachment of its own (WIN1254), a read-only read-committed transaction
 * and one cursor on SQL; a request fetches the next PAGE rows (the cursor is reopened after its
 * last row). One unmeasured request per session first, after every session has attached; then
 * each thread asks page after page for SECONDS: requests per second, the 99th percentile of their
 * latency in ms, the sessions without a request done in the measured time and the failures, on
 * one line as page_bench prints them. With "afresh", every request closes the cursor and opens it
 * again (the first page each time, as for a client that sends its SQL text with each request).
 *   page_fetch DATABASE PASSWORD SESSIONS SECONDS PAGE SQL [afresh] */
#include <ibase.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

struct session {
    isc_db_handle db;
    isc_tr_handle tr;
    isc_stmt_handle stmt;
    XSQLDA* out;
    int open;
    double* latencies; /* ms, one a request */
    long count;
    long capacity;
    long failures;
};

static const char* database;
static const char* password;
static const char* sql;
static int page;
static int afresh;
static double seconds;
static pthread_barrier_t ready;
static double end; /* when the measured time is over, set before the barrier opens */

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int failed(const ISC_STATUS* status, const char* what) {
    if (status[0] == 1 && status[1]) {
        fprintf(stderr, "%s: ", what);
        isc_print_status(status);
        return 1;
    }
    return 0;
}

static int attach(struct session* s) {
    ISC_STATUS_ARRAY status;
    char dpb[512];
    int n = 0;
    const size_t length = strlen(password);
    dpb[n++] = isc_dpb_version1;
    dpb[n++] = isc_dpb_user_name;
    dpb[n++] = 6;
    memcpy(dpb + n, "SYSDBA", 6);
    n += 6;
    dpb[n++] = isc_dpb_password;
    dpb[n++] = (char)length;
    memcpy(dpb + n, password, length);
    n += (int)length;
    dpb[n++] = isc_dpb_lc_ctype;
    dpb[n++] = 7;
    memcpy(dpb + n, "WIN1254", 7);
    n += 7;
    isc_attach_database(status, 0, database, &s->db, (short)n, dpb);
    if (failed(status, "attach"))
        return 1;
    static char tpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed,
                         isc_tpb_rec_version, isc_tpb_nowait};
    isc_start_transaction(status, &s->tr, 1, &s->db, (unsigned short)sizeof tpb, tpb);
    if (failed(status, "transaction"))
        return 1;
    isc_dsql_allocate_statement(status, &s->db, &s->stmt);
    if (failed(status, "allocate"))
        return 1;
    s->out = calloc(1, XSQLDA_LENGTH(1));
    s->out->version = SQLDA_VERSION1;
    s->out->sqln = 1;
    isc_dsql_prepare(status, &s->tr, &s->stmt, 0, sql, SQL_DIALECT_V6, s->out);
    if (failed(status, "prepare"))
        return 1;
    if (s->out->sqld > s->out->sqln) {
        const short k = s->out->sqld;
        free(s->out);
        s->out = calloc(1, XSQLDA_LENGTH(k));
        s->out->version = SQLDA_VERSION1;
        s->out->sqln = k;
        isc_dsql_describe(status, &s->stmt, SQLDA_VERSION1, s->out);
        if (failed(status, "describe"))
            return 1;
    }
    short* nulls = calloc((size_t)s->out->sqld, sizeof(short));
    for (int i = 0; i < s->out->sqld; ++i) {
        XSQLVAR* v = &s->out->sqlvar[i];
        v->sqldata = malloc((size_t)v->sqllen + 2);
        v->sqlind = &nulls[i];
    }
    return 0;
}

/* The next page: 0 when it came. */
static int request(struct session* s) {
    ISC_STATUS_ARRAY status;
    if (afresh && s->open) {
        isc_dsql_free_statement(status, &s->stmt, DSQL_close);
        s->open = 0;
        if (failed(status, "close"))
            return 1;
    }
    if (!s->open) {
        isc_dsql_execute(status, &s->tr, &s->stmt, SQLDA_VERSION1, NULL);
        if (failed(status, "execute"))
            return 1;
        s->open = 1;
    }
    for (int n = 0; n < page; ++n) {
        const ISC_STATUS fetched = isc_dsql_fetch(status, &s->stmt, SQLDA_VERSION1, s->out);
        if (fetched == 100) {
            isc_dsql_free_statement(status, &s->stmt, DSQL_close);
            s->open = 0;
            return failed(status, "close");
        }
        if (failed(status, "fetch"))
            return 1;
    }
    return 0;
}

static void detach(struct session* s) {
    ISC_STATUS_ARRAY status;
    if (s->stmt)
        isc_dsql_free_statement(status, &s->stmt, DSQL_drop);
    if (s->tr)
        isc_commit_transaction(status, &s->tr);
    if (s->db)
        isc_detach_database(status, &s->db);
}

static void* run(void* arg) {
    struct session* s = arg;
    const int broken = attach(s) || request(s);
    s->failures += broken;
    pthread_barrier_wait(&ready);
    pthread_barrier_wait(&ready); /* main has set the end */
    for (; !broken;) {
        const double t0 = now();
        if (t0 >= end)
            break;
        const int bad = request(s);
        /* As page_bench counts: only what is done within the measured time. */
        if (now() >= end)
            break;
        s->failures += bad;
        if (s->count == s->capacity) {
            s->capacity = s->capacity ? 2 * s->capacity : 1024;
            s->latencies = realloc(s->latencies, (size_t)s->capacity * sizeof(double));
        }
        s->latencies[s->count++] = (now() - t0) * 1000;
    }
    /* Outside the measured time: the other threads may still be asking. */
    detach(s);
    return NULL;
}

static int byValue(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

int main(int argc, char** argv) {
    if (argc != 7 && !(argc == 8 && strcmp(argv[7], "afresh") == 0)) {
        fprintf(stderr, "usage: page_fetch DATABASE PASSWORD SESSIONS SECONDS PAGE SQL [afresh]\n");
        return 2;
    }
    afresh = argc == 8;
    database = argv[1];
    password = argv[2];
    const int sessions = atoi(argv[3]);
    seconds = atof(argv[4]);
    page = atoi(argv[5]);
    sql = argv[6];
    struct session* all = calloc((size_t)sessions, sizeof *all);
    pthread_t* threads = calloc((size_t)sessions, sizeof *threads);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 2 * 1024 * 1024);
    pthread_barrier_init(&ready, NULL, (unsigned)sessions + 1);
    for (int i = 0; i < sessions; ++i)
        if (pthread_create(&threads[i], &attr, run, &all[i]) != 0) {
            perror("pthread_create");
            return 1;
        }
    /* Every session attached and past its first request. */
    pthread_barrier_wait(&ready);
    long broken = 0;
    for (int i = 0; i < sessions; ++i)
        broken += all[i].failures;
    const double start = now();
    end = start + seconds;
    pthread_barrier_wait(&ready);
    if (broken) {
        fprintf(stderr, "%ld sessions could not start\n", broken);
        return 1;
    }
    long total = 0, idle = 0, failures = 0;
    for (int i = 0; i < sessions; ++i) {
        pthread_join(threads[i], NULL);
        total += all[i].count;
        idle += all[i].count == 0;
        failures += all[i].failures;
    }
    const double elapsed = now() - start;
    double* latencies = malloc((size_t)(total ? total : 1) * sizeof(double));
    long k = 0;
    for (int i = 0; i < sessions; ++i) {
        memcpy(latencies + k, all[i].latencies, (size_t)all[i].count * sizeof(double));
        k += all[i].count;
    }
    qsort(latencies, (size_t)total, sizeof(double), byValue);
    long at = total * 99 / 100;
    if (at >= total)
        at = total - 1;
    printf("%d %.0f %.1f %ld %ld\n", sessions, (double)total / elapsed, total ? latencies[at] : 0.0,
           idle, failures);
    return 0;
}
