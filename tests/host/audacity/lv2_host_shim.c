/* LD_PRELOAD shim for lilv hosts: logs every call the host makes into an LV2 plug-in
 * instance (connect_port, activate, run, deactivate) and, after each call, the value at the
 * location the host first connected the latency port to and the value at its current location.
 *
 *   LV2TRACE_LOG=/path/log          where to append the log (required)
 *   LV2TRACE_LATENCY_PORT=6         index of the plug-in's latency output port
 *   LV2TRACE_CONTROL_PORTS=7,8,9    control ports whose values to print after each call
 *   LV2TRACE_SUIL_MODULE_DIR=DIR    optional: the folder of suil's wrapper modules, replacing the
 *                                   value the host gives SUIL_MODULE_DIR (Audacity 3.2.4 on Debian
 *                                   gives an empty one, so no wrapped editor ever opens)
 *
 * Built by the tests' CMake (or: gcc -shared -fPIC -O1 -o lv2_host_shim.so lv2_host_shim.c
 * $(pkg-config --cflags lilv-0) -ldl). It wraps lilv_plugin_instantiate() and replaces the
 * instance's descriptor by a copy whose functions log and forward to the plug-in's own. A test and
 * diagnostic tool only. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <lilv/lilv.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const LV2_Descriptor* orig;
static LV2_Descriptor copy;
static FILE* logf;
static long latency_port = -1;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

#define MAX_INST 64
static struct
{
    LV2_Handle h;
    int id;
    float* first_latency;
    float* cur_latency;
    float* port[32];
} inst[MAX_INST];
static int control_ports[8];
static int ncontrol;
static int ninst;

static FILE* uilog(void);

static int slot(LV2_Handle h)
{
    for (int i = 0; i < ninst; ++i)
        if (inst[i].h == h)
            return i;
    return -1;
}

static void state(int s)
{
    if (s < 0)
        return;
    fprintf(logf, "    latency: first location %p = %g, current location %p = %g\n",
            (void*)inst[s].first_latency, inst[s].first_latency ? *inst[s].first_latency : -1.0,
            (void*)inst[s].cur_latency, inst[s].cur_latency ? *inst[s].cur_latency : -1.0);
    for (int i = 0; i < ncontrol; ++i)
    {
        int p = control_ports[i];
        if (p >= 0 && p < 32 && inst[s].port[p])
            fprintf(logf, "    control port %d = %g\n", p, *inst[s].port[p]);
    }
}

static void t_connect(LV2_Handle h, uint32_t port, void* data)
{
    orig->connect_port(h, port, data);
    pthread_mutex_lock(&lock);
    int s = slot(h);
    fprintf(logf, "inst %d connect_port(%u, %p)\n", s >= 0 ? inst[s].id : -1, port, data);
    if (s >= 0 && port < 32)
        inst[s].port[port] = data;
    if (s >= 0 && (long)port == latency_port)
    {
        if (!inst[s].first_latency)
            inst[s].first_latency = data;
        inst[s].cur_latency = data;
    }
    fflush(logf);
    pthread_mutex_unlock(&lock);
}

static void t_activate(LV2_Handle h)
{
    if (orig->activate)
        orig->activate(h);
    pthread_mutex_lock(&lock);
    int s = slot(h);
    fprintf(logf, "inst %d activate()\n", s >= 0 ? inst[s].id : -1);
    state(s);
    fflush(logf);
    pthread_mutex_unlock(&lock);
}

static void t_deactivate(LV2_Handle h)
{
    if (orig->deactivate)
        orig->deactivate(h);
    pthread_mutex_lock(&lock);
    int s = slot(h);
    fprintf(logf, "inst %d deactivate()\n", s >= 0 ? inst[s].id : -1);
    state(s);
    fflush(logf);
    pthread_mutex_unlock(&lock);
}

static unsigned long nrun;

static void t_run(LV2_Handle h, uint32_t n)
{
    orig->run(h, n);
    pthread_mutex_lock(&lock);
    /* log the first few runs of every instance in full, then only every 100th */
    if (++nrun <= 12 || nrun % 100 == 0)
    {
        int s = slot(h);
        fprintf(logf, "inst %d run(%u)  [run #%lu overall]\n", s >= 0 ? inst[s].id : -1, n, nrun);
        state(s);
        fflush(logf);
    }
    pthread_mutex_unlock(&lock);
}

static void t_cleanup(LV2_Handle h)
{
    pthread_mutex_lock(&lock);
    int s = slot(h);
    fprintf(logf, "inst %d cleanup()\n", s >= 0 ? inst[s].id : -1);
    fflush(logf);
    if (s >= 0)
        inst[s].h = NULL;
    pthread_mutex_unlock(&lock);
    orig->cleanup(h);
}

LilvInstance* lilv_plugin_instantiate(const LilvPlugin* plugin, double rate,
                                      const LV2_Feature* const* features)
{
    static LilvInstance* (*real)(const LilvPlugin*, double, const LV2_Feature* const*);
    static int nextid;
    if (!real)
        real = dlsym(RTLD_NEXT, "lilv_plugin_instantiate");
    LilvInstance* in = real(plugin, rate, features);
    if (!in)
        return in;
    pthread_mutex_lock(&lock);
    static int configured;
    if (!configured)
    {
        configured = 1;
        uilog();
        const char* lp = getenv("LV2TRACE_LATENCY_PORT");
        latency_port = lp ? atol(lp) : -1;
        const char* c = getenv("LV2TRACE_CONTROL_PORTS"); /* e.g. "7,8,9" */
        while (c && *c && ncontrol < 8)
        {
            control_ports[ncontrol++] = atoi(c);
            c = strchr(c, ',');
            if (c)
                ++c;
        }
    }
    if (!orig)
    {
        orig = in->lv2_descriptor;
        copy = *orig;
        copy.connect_port = t_connect;
        copy.activate = t_activate;
        copy.deactivate = t_deactivate;
        copy.run = t_run;
        copy.cleanup = t_cleanup;
    }
    if (in->lv2_descriptor == orig)
    {
        in->lv2_descriptor = &copy;
        int s = ninst < MAX_INST ? ninst++ : MAX_INST - 1;
        inst[s].h = in->lv2_handle;
        inst[s].id = nextid++;
        inst[s].first_latency = inst[s].cur_latency = NULL;
        memset(inst[s].port, 0, sizeof inst[s].port);
        fprintf(logf, "inst %d instantiate(%s, %g Hz) -> handle %p\n", inst[s].id, orig->URI, rate,
                in->lv2_handle);
    }
    else
    {
        fprintf(logf, "instantiate of another plug-in (%s), not traced\n", in->lv2_descriptor->URI);
    }
    fflush(logf);
    pthread_mutex_unlock(&lock);
    return in;
}

/* ---- UI side: which UI Audacity picks and what suil does with it -------------------------- */
/* suil 0.10 API (no -dev package needed) */
typedef struct SuilHostImpl SuilHost;
typedef struct SuilInstanceImpl SuilInstance;
typedef void* SuilController;

static FILE* uilog(void)
{
    if (!logf)
    {
        const char* p = getenv("LV2TRACE_LOG");
        logf = fopen(p ? p : "/dev/stderr", "a");
    }
    return logf;
}

unsigned lilv_ui_is_supported(const LilvUI* ui, LilvUISupportedFunc supported_func,
                              const LilvNode* container_type, const LilvNode** ui_type)
{
    static unsigned (*real)(const LilvUI*, LilvUISupportedFunc, const LilvNode*, const LilvNode**);
    if (!real)
        real = dlsym(RTLD_NEXT, "lilv_ui_is_supported");
    unsigned r = real(ui, supported_func, container_type, ui_type);
    fprintf(uilog(), "lilv_ui_is_supported(ui %s, container %s) -> %d, ui type %s\n",
            lilv_node_as_uri(lilv_ui_get_uri(ui)), lilv_node_as_uri(container_type), r,
            ui_type && *ui_type ? lilv_node_as_uri(*ui_type) : "(none)");
    fflush(logf);
    return r;
}

SuilInstance* suil_instance_new(SuilHost* host, SuilController controller, const char* container_type_uri,
                                const char* plugin_uri, const char* ui_uri, const char* ui_type_uri,
                                const char* ui_bundle_path, const char* ui_binary_path,
                                const LV2_Feature* const* features)
{
    static SuilInstance* (*real)(SuilHost*, SuilController, const char*, const char*, const char*,
                                 const char*, const char*, const char*, const LV2_Feature* const*);
    if (!real)
        real = dlsym(RTLD_NEXT, "suil_instance_new");
    const char* md = getenv("SUIL_MODULE_DIR");
    fprintf(uilog(),
            "suil_instance_new(container %s, ui %s, ui type %s, binary %s)\n"
            "    SUIL_MODULE_DIR=%s%s%s\n",
            container_type_uri, ui_uri, ui_type_uri, ui_binary_path, md ? "\"" : "", md ? md : "(unset)",
            md ? "\"" : "");
    for (const LV2_Feature* const* f = features; f && *f; ++f)
        fprintf(logf, "    feature %s (data %p)\n", (*f)->URI, (*f)->data);
    fflush(logf);
    SuilInstance* r = real(host, controller, container_type_uri, plugin_uri, ui_uri, ui_type_uri,
                           ui_bundle_path, ui_binary_path, features);
    fprintf(logf, "    -> %p\n", (void*)r);
    fflush(logf);
    return r;
}

void* dlopen(const char* file, int mode)
{
    static void* (*real)(const char*, int);
    if (!real)
        real = dlsym(RTLD_NEXT, "dlopen");
    void* r = real(file, mode);
    if (file && (strstr(file, "suil") || strstr(file, "Ombrel")))
    {
        fprintf(uilog(), "dlopen(\"%s\") -> %p%s%s\n", file, r, r ? "" : ": ", r ? "" : dlerror());
        fflush(logf);
    }
    return r;
}

/* LV2TRACE_SUIL_MODULE_DIR=/usr/lib/x86_64-linux-gnu/suil-0: replace the value a host gives
 * SUIL_MODULE_DIR (Audacity 3.2 on Debian sets it to an empty string) */
int setenv(const char* name, const char* value, int overwrite)
{
    static int (*real)(const char*, const char*, int);
    if (!real)
        real = dlsym(RTLD_NEXT, "setenv");
    const char* fix = getenv("LV2TRACE_SUIL_MODULE_DIR");
    if (name && strcmp(name, "SUIL_MODULE_DIR") == 0)
    {
        fprintf(uilog(), "setenv(SUIL_MODULE_DIR, \"%s\")%s%s\n", value, fix ? " replaced by " : "",
                fix ? fix : "");
        fflush(logf);
        if (fix)
            value = fix;
    }
    return real(name, value, overwrite);
}
