/* yaml_floor IN OUT: parses IN with libyaml's event parser and emits every event
 * unchanged to OUT through libyaml's emitter. No node tree, no comments: the least
 * that reading and rewriting a YAML file can cost with this parser. */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <yaml.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: yaml_floor IN OUT\n");
    return 2;
  }
  FILE* in = fopen(argv[1], "rb");
  if (in == NULL) {
    perror(argv[1]);
    return 1;
  }
  FILE* out = fopen(argv[2], "wb");
  if (out == NULL) {
    perror(argv[2]);
    return 1;
  }
  yaml_parser_t parser;
  yaml_emitter_t emitter;
  yaml_parser_initialize(&parser);
  yaml_parser_set_input_file(&parser, in);
  yaml_emitter_initialize(&emitter);
  yaml_emitter_set_output_file(&emitter, out);
  yaml_emitter_set_unicode(&emitter, 1);
  yaml_emitter_set_width(&emitter, -1);
  yaml_emitter_set_indent(&emitter, 4);

  int status = 0;
  for (;;) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser, &event)) {
      fprintf(stderr, "parse error: %s\n", parser.problem);
      status = 1;
      break;
    }
    int done = event.type == YAML_STREAM_END_EVENT;
    if (!yaml_emitter_emit(&emitter, &event)) {  /* takes the event */
      fprintf(stderr, "emit error: %s\n", emitter.problem);
      status = 1;
      break;
    }
    if (done) break;
  }
  yaml_emitter_delete(&emitter);
  yaml_parser_delete(&parser);
  fclose(in);
  if (fflush(out) != 0 || fsync(fileno(out)) != 0) status = 1;
  if (fclose(out) != 0) status = 1;
  return status;
}
