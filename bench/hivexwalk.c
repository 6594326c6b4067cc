/* The yardstick for the reader's normal mode: opens a hive with libhivex
 * and walks every key, fetching what the reader's tree holds for it (the
 * key's name and time, every value's name, type and data bytes). Prints the
 * best time of open + walk over several runs, the counts, and the peak
 * memory that one run adds to the process.
 *
 * Usage: hivexwalk [-n RUNS] HIVE
 */
#define _GNU_SOURCE
#include <hivex.h>

#include <malloc.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

struct walk_result {
    uint64_t keys;
    uint64_t values;
    uint64_t data_bytes;
    uint64_t errors;
    uint64_t checksum; /* folds in what was fetched, so no fetch is idle */
};

static double now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1e3 + (double)ts.tv_nsec / 1e6;
}

/* A line of /proc/self/status in kB ("VmRSS", "VmHWM"), or -1. */
static long status_kb(const char *field)
{
    FILE *f = fopen("/proc/self/status", "r");
    char line[256];
    long kb = -1;
    size_t n = strlen(field);
    if (!f)
        return -1;
    while (fgets(line, sizeof line, f))
        if (strncmp(line, field, n) == 0 && line[n] == ':') {
            kb = strtol(line + n + 1, NULL, 10);
            break;
        }
    fclose(f);
    return kb;
}

/* Lowers the peak to the current size, so that the next VmHWM is the peak
 * of what follows alone. Linux 4.0 and later. */
static int reset_peak(void)
{
    FILE *f = fopen("/proc/self/clear_refs", "w");
    if (!f)
        return 0;
    int ok = fputs("5", f) >= 0;
    return (fclose(f) == 0) && ok;
}

static int walk(hive_h *h, struct walk_result *r)
{
    size_t cap = 1024, top = 0;
    hive_node_h *stack = malloc(cap * sizeof *stack);
    if (!stack)
        return -1;
    stack[top++] = hivex_root(h);

    while (top > 0) {
        hive_node_h node = stack[--top];
        r->keys++;

        char *name = hivex_node_name(h, node);
        if (name) {
            r->checksum += (unsigned char)name[0];
            free(name);
        } else
            r->errors++;
        r->checksum += (uint64_t)hivex_node_timestamp(h, node);

        hive_value_h *values = hivex_node_values(h, node);
        if (values) {
            for (size_t i = 0; values[i] != 0; ++i) {
                hive_type t;
                size_t len;
                r->values++;
                char *key = hivex_value_key(h, values[i]);
                if (key) {
                    r->checksum += (unsigned char)key[0];
                    free(key);
                } else
                    r->errors++;
                if (hivex_value_type(h, values[i], &t, &len) == -1)
                    r->errors++;
                char *data = hivex_value_value(h, values[i], &t, &len);
                if (data) {
                    r->data_bytes += len;
                    if (len > 0)
                        r->checksum += (unsigned char)data[len - 1];
                    free(data);
                } else
                    r->errors++;
            }
            free(values);
        } else
            r->errors++;

        hive_node_h *children = hivex_node_children(h, node);
        if (children) {
            size_t n = 0;
            while (children[n] != 0)
                ++n;
            if (top + n > cap) {
                while (top + n > cap)
                    cap *= 2;
                hive_node_h *grown = realloc(stack, cap * sizeof *stack);
                if (!grown) {
                    free(children);
                    free(stack);
                    return -1;
                }
                stack = grown;
            }
            /* Pushed in reverse, so keys are visited in pre-order as listed. */
            for (size_t i = n; i > 0; --i)
                stack[top++] = children[i - 1];
            free(children);
        } else
            r->errors++;
    }
    free(stack);
    return 0;
}

int main(int argc, char **argv)
{
    int runs = 5;
    const char *path = NULL;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "-n") == 0 && i + 1 < argc)
            runs = atoi(argv[++i]);
        else
            path = argv[i];
    }
    if (!path || runs < 1) {
        fprintf(stderr, "usage: hivexwalk [-n RUNS] HIVE\n");
        return 2;
    }

    double best_open = 0, best_walk = 0, best_total = 0;
    long peak_kb = -1;
    struct walk_result result = { 0 };
    for (int run = 0; run < runs; ++run) {
        struct walk_result r = { 0 };
        malloc_trim(0);
        long base_kb = status_kb("VmRSS");
        int peak_known = reset_peak();

        double t0 = now_ms();
        hive_h *h = hivex_open(path, 0);
        if (!h) {
            perror(path);
            return 1;
        }
        double t1 = now_ms();
        if (walk(h, &r) == -1) {
            fprintf(stderr, "%s: out of memory\n", path);
            return 1;
        }
        double t2 = now_ms();

        if (peak_known && base_kb >= 0) {
            long grown = status_kb("VmHWM") - base_kb;
            if (grown > peak_kb)
                peak_kb = grown;
        }
        hivex_close(h);

        if (run == 0 || t2 - t0 < best_total) {
            best_total = t2 - t0;
            best_open = t1 - t0;
            best_walk = t2 - t1;
        }
        result = r;
    }

    printf("hive: %s\n", path);
    printf("runs: %d\n", runs);
    printf("hivex_open_ms: %.1f\n", best_open);
    printf("hivex_walk_ms: %.1f\n", best_walk);
    printf("hivex_open_walk_ms: %.1f\n", best_total);
    printf("keys: %llu\n", (unsigned long long)result.keys);
    printf("values: %llu\n", (unsigned long long)result.values);
    printf("data_bytes: %llu\n", (unsigned long long)result.data_bytes);
    printf("errors: %llu\n", (unsigned long long)result.errors);
    printf("checksum: %llu\n", (unsigned long long)result.checksum);
    if (peak_kb >= 0)
        printf("peak_mb: %.1f\n", (double)peak_kb / 1024.0);
    else
        printf("peak_mb: n/a\n");
    return 0;
}
