// A stand-in for the ALSA sequencer client calls that Qtractor makes, preloaded (LD_PRELOAD) into Qtractor
// by qtractor_session.sh on a machine whose kernel has no sound support, so no /dev/snd/seq can exist there.
// Qtractor's session refuses to start unless its MIDI engine opens a sequencer client; everything audio
// (JACK, the tracks, the plug-in chains) is real. The stand-in is a client with no peers: ports are made
// and dropped, events are swallowed, no event ever arrives, and asking for other clients finds none.
// Only calls that take the sequencer handle are replaced; the info-structure helpers stay libasound's.
#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace {
int handle;
int next_port;
int idle_pipe[2] = {-1, -1};  // a descriptor to poll that never becomes readable
}  // namespace

extern "C" {
int snd_seq_open(void **seq, const char *, int, int) {
  if (idle_pipe[0] < 0 && pipe(idle_pipe) != 0) return -errno;
  *seq = &handle;
  return 0;
}
int snd_seq_close(void *) { return 0; }
int snd_seq_client_id(void *) { return 128; }
int snd_seq_set_client_name(void *, const char *) { return 0; }
int snd_seq_alloc_queue(void *) { return 0; }
int snd_seq_free_queue(void *, int) { return 0; }
int snd_seq_control_queue(void *, int, int, int, void *) { return 0; }
int snd_seq_create_simple_port(void *, const char *, unsigned, unsigned) { return next_port++; }
int snd_seq_delete_simple_port(void *, int) { return 0; }
int snd_seq_drain_output(void *) { return 0; }
int snd_seq_drop_input(void *) { return 0; }
int snd_seq_drop_output(void *) { return 0; }
int snd_seq_event_input(void *, void **event) {
  *event = nullptr;
  return -EAGAIN;
}
int snd_seq_event_input_pending(void *, int) { return 0; }
int snd_seq_event_output(void *, void *) { return 0; }
int snd_seq_event_output_direct(void *, void *) { return 0; }
int snd_seq_get_any_client_info(void *, int, void *) { return -ENOENT; }
int snd_seq_get_any_port_info(void *, int, int, void *) { return -ENOENT; }
// The caller's structure (zeroed by its alloca macro) is left as it is.
int snd_seq_get_port_info(void *, int, void *) { return 0; }
int snd_seq_set_port_info(void *, int, void *) { return 0; }
int snd_seq_get_queue_status(void *, int, void *) { return 0; }
int snd_seq_get_queue_tempo(void *, int, void *) { return 0; }
int snd_seq_set_queue_tempo(void *, int, void *) { return 0; }
int snd_seq_set_queue_timer(void *, int, void *) { return 0; }
int snd_seq_poll_descriptors_count(void *, short) { return 1; }
int snd_seq_poll_descriptors(void *, struct pollfd *fds, unsigned space, short events) {
  if (space < 1) return 0;
  fds[0].fd = idle_pipe[0];
  fds[0].events = events;
  fds[0].revents = 0;
  return 1;
}
int snd_seq_query_next_client(void *, void *) { return -ENOENT; }
int snd_seq_query_next_port(void *, void *) { return -ENOENT; }
int snd_seq_query_port_subscribers(void *, void *) { return -ENOENT; }
int snd_seq_remove_events(void *, void *) { return 0; }
int snd_seq_subscribe_port(void *, void *) { return 0; }
int snd_seq_unsubscribe_port(void *, void *) { return 0; }
}
