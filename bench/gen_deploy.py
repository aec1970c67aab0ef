"""Writes a deploy file of about SIZE bytes (default 1 MiB) to standard output,
the top-level image mapping first, then, by SHAPE:
  services (default)  many service entries with comments, anchors, aliases,
                      merge keys, flow collections and block scalars;
  deep                block sequences nested 9,999 levels deep under their
                      keys ("- - - ... a"), one after the other (the last
                      one less deep to end at SIZE): as deep as the reader
                      allows, 10,000 levels with the root mapping;
  wide                one mapping with many short entries and one sequence
                      with many short items.

usage: gen_deploy.py [SIZE] [SHAPE]"""

import sys

size = int(sys.argv[1]) if len(sys.argv) > 1 else 1 << 20
shape = sys.argv[2] if len(sys.argv) > 2 else "services"
if shape == "deep":
    text = "image:\n    repository: registry.example.com/shop/api\n    tag: '1.4.2'\n"
    i = 0
    while len(text) < size:
        key = f"chain{i}:\n"
        depth = max(1, min(9999, (size - len(text) - len(key) - 2) // 2))
        text += key + "- " * depth + "a\n"
        i += 1
    sys.stdout.write(text)
    sys.exit(0)
if shape == "wide":
    head = "image:\n    repository: registry.example.com/shop/api\n    tag: '1.4.2'\nenv:\n"
    half = (size - len(head)) // 2
    entries, items = [], []
    used = 0
    while used < half:
        entries.append(f"    K{len(entries)}: v\n")
        used += len(entries[-1])
    used = 0
    while used < half:
        items.append(f"    - i{len(items)}\n")
        used += len(items[-1])
    sys.stdout.write(head + "".join(entries) + "hosts:\n" + "".join(items))
    sys.exit(0)
if shape != "services":
    sys.exit(f"unknown shape {shape}")
parts = [
    "# Deploy manifest of the shop platform.\n",
    "# Generated for the rewrite benchmark.\n",
    "\n",
    "image:\n",
    "  repository: registry.example.com/shop/api\n",
    "  tag: '1.4.2'    # set by the release job\n",
    "  pullPolicy: IfNotPresent\n",
    "defaults: &defaults\n",
    "  restart: always\n",
    "  timeout: 30\n",
    "  labels: {team: shop, tier: backend}\n",
    "services:\n",
]
total = sum(len(p) for p in parts)
i = 0
while total < size:
    entry = (
        f"  # Service {i}: worker of queue q{i}\n"
        f"  - name: svc-{i}\n"
        f"    <<: *defaults\n"
        f"    image: &img{i}\n"
        f"      repository: registry.example.com/shop/svc-{i}\n"
        f"      tag: \"1.{i % 50}.{i % 7}\"   # pinned\n"
        f"    replicas: {1 + i % 5}\n"
        f"    enabled: {'true' if i % 2 else 'false'}\n"
        f"    ratio: {i / 7:.3f}\n"
        f"    env:\n"
        f"      - name: LOG_LEVEL\n"
        f"        value: info\n"
        f"      - name: DB_URL\n"
        f"        value: 'postgres://db-{i}:5432/app'\n"
        f"    ports: [8080, 8443, {9000 + i % 1000}]\n"
        f"    script: |\n"
        f"      echo starting svc-{i}\n"
        f"      exec /app/run --queue q{i}\n"
        f"    mirror: *img{i}\n"
    )
    parts.append(entry)
    total += len(entry)
    i += 1
sys.stdout.write("".join(parts))
