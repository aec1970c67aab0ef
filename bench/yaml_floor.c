/* yaml_floor [--verify] IN OUT: parses IN with libyaml's event parser and emits
 * every event unchanged to OUT through libyaml's emitter, then flushes OUT to
 * disk. No node tree, no comments: the least that reading and rewriting a YAML
 * file can cost with this parser. With --verify OUT is then parsed again, to
 * its end: the least a rewrite that checks what it wrote can cost. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <yaml.h>

/* Parses `in` to the end of its stream; 0 on success. */
static int parse_all(FILE* in, const char* name) {
  yaml_parser_t parser;
  yaml_parser_initialize(&parser);
  yaml_parser_set_input_file(&parser, in);
  int status = 0;
  for (;;) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser, &event)) {
      fprintf(stderr, "%s: parse error: %s\n", name, parser.problem);
      status = 1;
      break;
    }
    int done = event.type == YAML_STREAM_END_EVENT;
    yaml_event_delete(&event);
    if (done) break;
  }
  yaml_parser_delete(&parser);
  return status;
}

int main(int argc, char** argv) {
  int verify = argc == 4 && strcmp(argv[1], "--verify") == 0;
  if (argc != 3 + verify) {
    fprintf(stderr, "usage: yaml_floor [--verify] IN OUT\n");
    return 2;
  }
  const char* in_name = argv[1 + verify];
  const char* out_name = argv[2 + verify];
  FILE* in = fopen(in_name, "rb");
  if (in == NULL) {
    perror(in_name);
    return 1;
  }
  FILE* out = fopen(out_name, verify ? "w+b" : "wb");
  if (out == NULL) {
    perror(out_name);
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
  if (status == 0 && verify) {
    rewind(out);
    status = parse_all(out, out_name);
  }
  if (fclose(out) != 0) status = 1;
  return status;
}
