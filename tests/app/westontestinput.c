// A weston module for the tests: a seat with a keyboard and a pointer that a test drives over a
// UNIX socket, as a user's devices would, on weston's headless backend (which has no input of
// its own). The socket's path comes from TOLVANE_WESTON_INPUT. One command a line, one answer a
// line:
//   key CODE             press and release the key of that evdev code          -> ok
//   move X Y             the pointer to X, Y of the compositor's space         -> ok
//   press / release      the left button                                       -> ok
//   focus                the surface with the keyboard focus: X Y WIDTH HEIGHT -> or "none"
#include <libweston/libweston.h>
#include <weston.h>

#include <linux/input-event-codes.h>
#include <wayland-server-core.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

// libweston exports these to its backends without a header for them.
void weston_seat_init(struct weston_seat* seat, struct weston_compositor* compositor,
                      const char* name);
int weston_seat_init_pointer(struct weston_seat* seat);
int weston_seat_init_keyboard(struct weston_seat* seat, struct xkb_keymap* keymap);
void notify_key(struct weston_seat* seat, const struct timespec* time, uint32_t key,
                enum wl_keyboard_key_state state, enum weston_key_state_update update);
void notify_motion_absolute(struct weston_seat* seat, const struct timespec* time, double x,
                            double y);
void notify_button(struct weston_seat* seat, const struct timespec* time, int32_t button,
                   enum wl_pointer_button_state state);
void notify_pointer_frame(struct weston_seat* seat);

struct test_input {
    struct weston_compositor* compositor;
    struct weston_seat seat;
    struct wl_event_loop* loop;
};

struct client {
    struct test_input* input;
    struct wl_event_source* source;
    int fd;
    char line[256];
    size_t used;
};

static void now(struct timespec* time)
{
    clock_gettime(CLOCK_MONOTONIC, time);
}

static void answer(struct client* client, const char* text)
{
    size_t left = strlen(text);
    while (left > 0) {
        const ssize_t sent = write(client->fd, text, left);
        if (sent <= 0)
            return;
        text += sent;
        left -= (size_t)sent;
    }
}

static void run(struct client* client, const char* command)
{
    struct weston_seat* seat = &client->input->seat;
    struct timespec time;
    now(&time);
    unsigned code = 0;
    double x = 0, y = 0;
    char reply[128];
    if (sscanf(command, "key %u", &code) == 1) {
        notify_key(seat, &time, code, WL_KEYBOARD_KEY_STATE_PRESSED, STATE_UPDATE_AUTOMATIC);
        now(&time);
        notify_key(seat, &time, code, WL_KEYBOARD_KEY_STATE_RELEASED, STATE_UPDATE_AUTOMATIC);
        answer(client, "ok\n");
    } else if (sscanf(command, "move %lf %lf", &x, &y) == 2) {
        notify_motion_absolute(seat, &time, x, y);
        notify_pointer_frame(seat);
        answer(client, "ok\n");
    } else if (strcmp(command, "press") == 0 || strcmp(command, "release") == 0) {
        notify_button(seat, &time, BTN_LEFT,
                      command[0] == 'p' ? WL_POINTER_BUTTON_STATE_PRESSED
                                        : WL_POINTER_BUTTON_STATE_RELEASED);
        notify_pointer_frame(seat);
        answer(client, "ok\n");
    } else if (strcmp(command, "focus") == 0) {
        struct weston_keyboard* keyboard = weston_seat_get_keyboard(seat);
        struct weston_surface* surface = keyboard ? keyboard->focus : NULL;
        // The view the compositor shows: the shell keeps others of the surface besides it.
        struct weston_view* view = NULL;
        struct weston_view* each;
        wl_list_for_each(each, &client->input->compositor->view_list, link)
        {
            if (!view && surface && each->surface == surface)
                view = each;
        }
        if (view) {
            snprintf(reply, sizeof reply, "%d %d %d %d\n", (int)view->geometry.x,
                     (int)view->geometry.y, surface->width, surface->height);
            answer(client, reply);
        } else {
            answer(client, "none\n");
        }
    } else {
        answer(client, "unknown\n");
    }
}

static int on_client(int fd, uint32_t mask, void* data)
{
    struct client* client = data;
    const ssize_t got = (mask & WL_EVENT_READABLE) ? read(fd, client->line + client->used,
                                                          sizeof client->line - 1 - client->used)
                                                   : 0;
    if (got <= 0) {
        wl_event_source_remove(client->source);
        close(fd);
        free(client);
        return 0;
    }
    client->used += (size_t)got;
    client->line[client->used] = '\0';
    char* end;
    while ((end = strchr(client->line, '\n'))) {
        *end = '\0';
        run(client, client->line);
        const size_t rest = client->used - (size_t)(end + 1 - client->line);
        memmove(client->line, end + 1, rest);
        client->used = rest;
        client->line[rest] = '\0';
    }
    if (client->used == sizeof client->line - 1)
        client->used = 0; // a line longer than any command: dropped
    return 0;
}

static int on_connection(int fd, uint32_t mask, void* data)
{
    (void)mask;
    struct test_input* input = data;
    const int accepted = accept(fd, NULL, NULL);
    if (accepted < 0)
        return 0;
    struct client* client = calloc(1, sizeof *client);
    if (!client) {
        close(accepted);
        return 0;
    }
    client->input = input;
    client->fd = accepted;
    client->source =
        wl_event_loop_add_fd(input->loop, accepted, WL_EVENT_READABLE, on_client, client);
    return 0;
}

WL_EXPORT int wet_module_init(struct weston_compositor* compositor, int* argc, char* argv[])
{
    (void)argc;
    (void)argv;
    const char* path = getenv("TOLVANE_WESTON_INPUT");
    if (!path || strlen(path) >= sizeof(((struct sockaddr_un*)0)->sun_path))
        return -1;
    struct test_input* input = calloc(1, sizeof *input);
    if (!input)
        return -1;
    input->compositor = compositor;
    input->loop = wl_display_get_event_loop(compositor->wl_display);
    weston_seat_init(&input->seat, compositor, "test");
    weston_seat_init_pointer(&input->seat);
    if (weston_seat_init_keyboard(&input->seat, NULL) < 0)
        return -1;

    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address = {.sun_family = AF_UNIX};
    strcpy(address.sun_path, path);
    unlink(path);
    if (fd < 0 || bind(fd, (struct sockaddr*)&address, sizeof address) < 0 || listen(fd, 4) < 0)
        return -1;
    wl_event_loop_add_fd(input->loop, fd, WL_EVENT_READABLE, on_connection, input);
    return 0;
}
