/* The plain fetch the server is measured against: all rows of a query through the Firebird
 * client API (isc_dsql_fetch into an XSQLDA), WIN1254 as the connection character set, every
 * value left where the library put it.
 *   fb_fetch DATABASE PASSWORD SQL      prints the rows and the seconds taken */
#include <ibase.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static void check(const ISC_STATUS* status, const char* what) {
    if (status[0] == 1 && status[1]) {
        fprintf(stderr, "%s: ", what);
        isc_print_status(status);
        exit(1);
    }
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: fb_fetch DATABASE PASSWORD SQL\n");
        return 2;
    }
    ISC_STATUS_ARRAY status;
    isc_db_handle db = 0;
    isc_tr_handle tr = 0;
    isc_stmt_handle stmt = 0;
    char dpb[512];
    int n = 0;
    dpb[n++] = isc_dpb_version1;
    dpb[n++] = isc_dpb_user_name;
    dpb[n++] = 6;
    memcpy(dpb + n, "SYSDBA", 6);
    n += 6;
    dpb[n++] = isc_dpb_password;
    dpb[n++] = (char)strlen(argv[2]);
    memcpy(dpb + n, argv[2], strlen(argv[2]));
    n += (int)strlen(argv[2]);
    dpb[n++] = isc_dpb_lc_ctype;
    dpb[n++] = 7;
    memcpy(dpb + n, "WIN1254", 7);
    n += 7;

    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    isc_attach_database(status, 0, argv[1], &db, (short)n, dpb);
    check(status, "attach");
    static char tpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed,
                         isc_tpb_rec_version, isc_tpb_nowait};
    isc_start_transaction(status, &tr, 1, &db, (unsigned short)sizeof tpb, tpb);
    check(status, "transaction");
    isc_dsql_allocate_statement(status, &db, &stmt);
    check(status, "allocate");
    XSQLDA* out = (XSQLDA*)calloc(1, XSQLDA_LENGTH(1));
    out->version = SQLDA_VERSION1;
    out->sqln = 1;
    isc_dsql_prepare(status, &tr, &stmt, 0, argv[3], SQL_DIALECT_V6, out);
    check(status, "prepare");
    if (out->sqld > out->sqln) {
        short k = out->sqld;
        free(out);
        out = (XSQLDA*)calloc(1, XSQLDA_LENGTH(k));
        out->version = SQLDA_VERSION1;
        out->sqln = k;
        isc_dsql_describe(status, &stmt, SQLDA_VERSION1, out);
        check(status, "describe");
    }
    short* nulls = calloc((size_t)out->sqld, sizeof(short));
    for (int i = 0; i < out->sqld; ++i) {
        XSQLVAR* v = &out->sqlvar[i];
        v->sqldata = malloc((size_t)v->sqllen + 2);
        v->sqlind = &nulls[i];
    }
    isc_dsql_execute(status, &tr, &stmt, SQLDA_VERSION1, NULL);
    check(status, "execute");
    long rows = 0;
    while (isc_dsql_fetch(status, &stmt, SQLDA_VERSION1, out) == 0)
        ++rows;
    check(status, "fetch");
    isc_dsql_free_statement(status, &stmt, DSQL_drop);
    isc_commit_transaction(status, &tr);
    isc_detach_database(status, &db);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    printf("%ld %.3f\n", rows, (double)(t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9);
    return 0;
}
