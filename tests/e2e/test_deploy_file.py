"""The deploy-file rewrite: finding the platform directory and the folder's
deploy.yaml, setting image.tag, and writing the file back in the writer's layout."""

import dataclasses
import os
import stat
import subprocess
import unittest

from deploy_fixtures import NOBODY, REWRITE_BIN, DeployCase, shell
from harness import mask


class RewriteTest(DeployCase):
    def test_layout_of_the_rewritten_file(self):
        path = self.deploy(
            "image:\n"
            "  repository: shop/api\n"
            "  tag: '1.4.2'    # set by the release job\n"
            "env:\n"
            "  - name: LOG_LEVEL\n"
            "    value: info\n")
        result = self.rewrite("1.4.3")
        self.assert_run(result, 0, self.success_line(path))
        self.assertEqual(self.read(path),
                         "image:\n"
                         "    repository: shop/api\n"
                         "    tag: '1.4.3' # set by the release job\n"
                         "env:\n"
                         "    - name: LOG_LEVEL\n"
                         "      value: info\n")

    def test_the_new_value_keeps_the_old_one_s_type_and_style(self):
        cases = [
            # (tag line before, new tag, tag line after)
            ('tag: "1.4.2"', "1.4.3", 'tag: "1.4.3"'),
            ("tag: '1.4.2'", "1.4.3", "tag: '1.4.3'"),
            ("tag: 1.4.2", "1.4.3", "tag: 1.4.3"),
            ("tag: latest", "v1.4.3", "tag: v1.4.3"),
            ("tag:", "1.4.3", "tag: !!null 1.4.3"),
            ("tag: 12", "1.4.3", "tag: !!int 1.4.3"),
            ("tag: 1.2", "1.4.3", "tag: !!float 1.4.3"),
            ("tag: !!str 1.4.2", "1.4.3", "tag: !!str 1.4.3"),
            # A plain string whose new text would read back as a number is quoted.
            ("tag: latest", "2.0", 'tag: "2.0"'),
            ("tag: latest", "true", 'tag: "true"'),
            # A number that gets a number stays a number, without a tag.
            ("tag: 12", "13", "tag: 13"),
            ("tag: 1.4.2 # pinned", "v1.4.3", "tag: v1.4.3 # pinned"),
        ]
        for before, new, after in cases:
            with self.subTest(before=before, new=new):
                path = self.deploy(f"image:\n    repository: shop/api\n    {before}\n")
                result = self.rewrite(new)
                self.assert_run(result, 0, self.success_line(path, tag=new))
                self.assertEqual(self.read(path),
                                 f"image:\n    repository: shop/api\n    {after}\n")

    def test_anchor_on_the_tag_keeps_its_aliases(self):
        path = self.deploy("image:\n  tag: &current 1.4.2\nsidecar:\n  tag: *current\n")
        self.assert_run(self.rewrite("1.4.3"), 0, self.success_line(path))
        self.assertEqual(self.read(path),
                         "image:\n    tag: &current 1.4.3\nsidecar:\n    tag: *current\n")

    def test_collection_as_tag_value_is_written_back_unchanged(self):
        for before, after in [
            ("image:\n  tag:\n    a: 1\n", "image:\n    tag:\n        a: 1\n"),
            ("image:\n  tag: [a, b]\n", "image:\n    tag: [a, b]\n"),
        ]:
            with self.subTest(before=before):
                path = self.deploy(before)
                self.assert_run(self.rewrite(), 0, self.success_line(path))
                self.assertEqual(self.read(path), after)

    def test_only_the_first_document_is_kept_and_markers_go(self):
        for before, after in [
            ("image:\n  tag: a\n---\nother: doc\n", "image:\n    tag: 1.4.3\n"),
            ("---\nimage:\n  tag: a\n...\n", "image:\n    tag: 1.4.3\n"),
            # Nothing after the first document is parsed.
            ("image:\n  tag: a\n---\n[unclosed\n", "image:\n    tag: 1.4.3\n"),
        ]:
            with self.subTest(before=before):
                path = self.deploy(before)
                self.assert_run(self.rewrite(), 0, self.success_line(path))
                self.assertEqual(self.read(path), after)

    def test_comments_and_blank_lines(self):
        path = self.deploy(
            "# Deploy manifest of the api service.\n"
            "\n"
            "image:\n"
            "  # the registry path\n"
            "  repository: shop/api\n"
            "  tag: latest   # moved by releases\n"
            "\n"
            "\n"
            "replicas: 2\n")
        self.assert_run(self.rewrite("v2.0.0"), 0, self.success_line(path, tag="v2.0.0"))
        self.assertEqual(self.read(path),
                         "# Deploy manifest of the api service.\n"
                         "\n"
                         "image:\n"
                         "    # the registry path\n"
                         "    repository: shop/api\n"
                         "    tag: v2.0.0 # moved by releases\n"
                         "replicas: 2\n")

    def test_attribute_values_are_quoted_when_needed(self):
        path = self.write(".velmora/my app/deploy.yaml", "image:\n    tag: a\n")
        result = self.rewrite("v1 rc", folder="my app")
        self.assert_run(result, 0,
                        f'TS INFO Successfully updated deploy.yaml path="{path}" '
                        f'parent_folder="my app" new_tag="v1 rc"\n')
        self.assertEqual(self.read(path), "image:\n    tag: v1 rc\n")

    def test_non_ascii_values_are_quoted_by_unicode_category(self):
        self.deploy("image:\n  tag: a\n")
        cases = [
            ("cafe\u0301", "cafe\u0301"),  # a combining mark is printable
            ("\U0001f600", "\U0001f600"),  # a symbol
            ("ap\u00a0i", '"ap\\u00a0i"'),  # no-break space
            ("ap\u00adi", '"ap\\u00adi"'),  # soft hyphen, a format character
            ("ap\u0378i", '"ap\\u0378i"'),  # unassigned
            ("ap\ue000i", '"ap\\ue000i"'),  # private use
            (b"ap\xffi", '"ap\\xffi"'),  # not UTF-8
        ]
        for name, written in cases:
            with self.subTest(name=name):
                self.assert_run(self.rewrite(folder=name), 1,
                                "TS ERROR deploy.yaml not found in specified parent folder "
                                f"parent_folder={written}\n")


class NodeFailureTest(DeployCase):
    """Failures after the file was found: one error line, status 1, file unchanged."""

    def test_wrong_documents_and_nodes(self):
        cases = [
            ("", "Failed to find image node", "invalid YAML document"),
            ("# only a comment\n\n", "Failed to find image node", "invalid YAML document"),
            ("just a scalar\n", "Failed to find image node", "root node is not a mapping"),
            ("- image\n- tag\n", "Failed to find image node", "root node is not a mapping"),
            ("template:\n  image:\n    tag: a\n", "Failed to find image node",
             "image node not found"),
            ("image: shop/api:1.4.2\n", "Failed to find tag node",
             "image node is not a mapping"),
            ("image: [a, b]\n", "Failed to find tag node", "image node is not a mapping"),
            ("base: &b\n  tag: a\nimage: *b\n", "Failed to find tag node",
             "image node is not a mapping"),
            ("base: &b\n  tag: a\nimage:\n  <<: *b\n  repository: x\n",
             "Failed to find tag node", "tag node not found"),
            ("image:\n  repository: x\nimage:\n  tag: a\n", "Failed to find tag node",
             "tag node not found"),
        ]
        for text, message, error in cases:
            with self.subTest(text=text):
                path = self.deploy(text)
                self.assert_run(self.rewrite(), 1, f'TS ERROR {message} error="{error}"\n')
                self.assertEqual(self.read(path), text)

    def test_quoted_image_and_tag_keys_match(self):
        path = self.deploy('"image":\n  \'tag\': a\n')
        self.assert_run(self.rewrite(), 0, self.success_line(path))
        self.assertEqual(self.read(path), '"image":\n    \'tag\': 1.4.3\n')

    def test_malformed_yaml(self):
        text = "image:\n  tag: a\n  bad: b: c\n"
        path = self.deploy(text)
        self.assert_run(self.rewrite(), 1,
                        'TS ERROR Failed to parse deploy file error="error parsing deploy file: '
                        'yaml: line 3: mapping values are not allowed in this context"\n')
        self.assertEqual(self.read(path), text)

    def test_unknown_anchor(self):
        text = "image:\n  tag: *nowhere\n"
        path = self.deploy(text)
        self.assert_run(self.rewrite(), 1,
                        'TS ERROR Failed to parse deploy file error="error parsing deploy file: '
                        "yaml: unknown anchor 'nowhere' referenced\"\n")
        self.assertEqual(self.read(path), text)

    def test_alias_as_tag_value_cannot_be_written(self):
        text = "base: &t 1.4.2\nimage:\n  tag: *t\n"
        path = self.deploy(text)
        self.assert_run(self.rewrite(), 1,
                        'TS ERROR Failed to write updated deploy file error="error marshaling '
                        'deploy file: yaml: alias value must contain alphanumerical characters '
                        'only"\n')
        self.assertEqual(self.read(path), text)

    def test_deploy_file_that_is_a_directory(self):
        path = os.path.join(self.project, ".velmora", "api", "deploy.yaml")
        os.makedirs(path)
        self.assert_run(self.rewrite(), 1,
                        'TS ERROR Failed to parse deploy file error="error reading deploy file: '
                        f'read {path}: is a directory"\n')

    def test_unreadable_deploy_file(self):
        text = "image:\n  tag: a\n"
        path = self.deploy(text)
        os.chmod(path, 0o600)
        self.open_up(os.path.dirname(path))
        self.assert_run(self.rewrite(user="nobody"), 1,
                        'TS ERROR Failed to parse deploy file error="error reading deploy file: '
                        f'open {path}: permission denied"\n')
        self.assertEqual(self.read(path), text)


class SearchTest(DeployCase):
    def test_found_two_levels_up(self):
        path = self.deploy("image:\n  tag: a\n")
        cwd = os.path.join(self.project, "services", "api")
        os.makedirs(cwd)
        self.assert_run(self.rewrite(cwd=cwd), 0, self.success_line(path))

    def test_not_found_five_levels_up(self):
        text = "image:\n  tag: a\n"
        path = self.deploy(text)
        cwd = os.path.join(self.project, "1", "2", "3", "4", "5")
        os.makedirs(cwd)
        self.assert_run(self.rewrite(cwd=cwd), 1,
                        "TS ERROR No .velmora directory found in current or parent directories\n")
        self.assertEqual(self.read(path), text)
        # Four levels up is still found.
        self.assert_run(self.rewrite(cwd=os.path.dirname(cwd)), 0, self.success_line(path))

    def test_the_nearest_platform_directory_wins(self):
        outer = self.deploy("image:\n  tag: outer\n")
        inner_project = os.path.join(self.project, "sub")
        inner = self.write(".velmora/api/deploy.yaml", "image:\n  tag: inner\n",
                           base=inner_project)
        self.assert_run(self.rewrite(cwd=inner_project), 0, self.success_line(inner))
        self.assertEqual(self.read(outer), "image:\n  tag: outer\n")

    def test_working_directory_reached_through_a_link_climbs_the_shown_path(self):
        path = self.deploy("image:\n  tag: a\n")
        physical = os.path.join(self.tmp, "elsewhere", "deep")
        os.makedirs(physical)
        link = os.path.join(self.project, "link")
        os.symlink(physical, link)
        self.assert_run(self.rewrite(cwd=link), 0, self.success_line(path))
        # A PWD that does not name the working directory is not believed.
        result = self.run_tarnwick("1.4.3", "api", cwd=link, binary=REWRITE_BIN,
                                   env=self.env(PWD=self.project))
        self.assert_run(result, 1,
                        "TS ERROR No .velmora directory found in current or parent directories\n")

    def test_last_match_in_byte_order_wins(self):
        first = self.deploy("image:\n  tag: a\n", under="apps")
        last = self.deploy("image:\n  tag: a\n", under="legacy")
        self.assert_run(self.rewrite(), 0, self.success_line(last))
        self.assertEqual(self.read(first), "image:\n  tag: a\n")

    def test_names_match_whole_last_elements_only(self):
        self.deploy("image:\n  tag: a\n")
        for name in ["Api", "apps/api", "ap"]:
            with self.subTest(name=name):
                self.assert_run(self.rewrite(folder=name), 1,
                                "TS ERROR deploy.yaml not found in specified parent folder "
                                f"parent_folder={name}\n")

    def test_the_platform_directory_itself_matches_its_own_name(self):
        path = self.write(".velmora/deploy.yaml", "image:\n  tag: a\n")
        self.assert_run(self.rewrite(folder=".velmora"), 0,
                        self.success_line(path, folder=".velmora"))

    def test_platform_directory_that_is_a_file_or_a_link(self):
        real = os.path.join(self.tmp, "real-velmora")
        self.write("api/deploy.yaml", "image:\n  tag: a\n", base=real)
        os.symlink(real, os.path.join(self.project, ".velmora"))
        expected = "TS ERROR deploy.yaml not found in specified parent folder parent_folder=api\n"
        self.assert_run(self.rewrite(), 1, expected)
        os.remove(os.path.join(self.project, ".velmora"))
        self.write(".velmora", "image:\n  tag: a\n")
        self.assert_run(self.rewrite(), 1, expected)

    def test_unreadable_folder_anywhere_in_the_tree_ends_the_walk(self):
        path = self.deploy("image:\n  tag: a\n", under="zz")
        secrets = os.path.join(self.project, ".velmora", "secrets")
        os.makedirs(secrets, mode=0o700)
        self.open_up(path)
        self.assert_run(self.rewrite(user="nobody"), 1,
                        'TS ERROR Error walking through .velmora directory '
                        f'error="open {secrets}: permission denied"\n')
        self.assertEqual(self.read(path), "image:\n  tag: a\n")

    def test_unsearchable_working_directory(self):
        cwd = os.path.join(self.project, "locked")
        os.makedirs(cwd)
        self.open_up(cwd)
        os.chmod(cwd, 0o700)
        # The working directory is entered before setpriv drops to nobody, so the
        # program starts inside a folder it may not search.
        velmora = os.path.join(cwd, ".velmora")
        self.assert_run(self.rewrite(cwd=cwd, user="nobody"), 1,
                        'TS ERROR Error walking through .velmora directory '
                        f'error="lstat {velmora}: permission denied"\n')

    def test_working_directory_that_was_removed(self):
        gone = os.path.join(self.project, "gone")
        os.makedirs(gone)
        result = shell(["sh", "-c", 'cd "$1" && rmdir "$1" && exec "$2" 1.4.3 api', "sh", gone,
                        REWRITE_BIN], cwd=self.tmp, env=self.env())
        self.assert_run(result, 1,
                        stdout="Error getting working directory: getwd: no such file or "
                        "directory\n")


class ReplacementTest(DeployCase):
    def test_symlinked_deploy_file_stays_a_link(self):
        shared = self.write("shared/base.yaml", "image:\n  tag: a\n")
        link = os.path.join(self.project, ".velmora", "api", "deploy.yaml")
        os.makedirs(os.path.dirname(link))
        os.symlink("../../shared/base.yaml", link)
        self.assert_run(self.rewrite(), 0, self.success_line(link))
        self.assertTrue(os.path.islink(link))
        self.assertEqual(os.readlink(link), "../../shared/base.yaml")
        self.assertEqual(self.read(shared), "image:\n    tag: 1.4.3\n")
        self.assertEqual(self.entries(os.path.dirname(shared)), ["base.yaml"])

    def test_permission_bits_and_owner_are_kept(self):
        path = self.deploy("image:\n  tag: a\n")
        os.chmod(path, 0o640)
        self.give_to_nobody(path)
        self.assert_run(self.rewrite(), 0, self.success_line(path))
        st = os.stat(path)
        self.assertEqual((stat.S_IMODE(st.st_mode), st.st_uid, st.st_gid),
                         (0o640, NOBODY.pw_uid, NOBODY.pw_gid))
        self.assertEqual(self.read(path), "image:\n    tag: 1.4.3\n")
        self.assertEqual(self.entries(os.path.dirname(path)), ["deploy.yaml"])

    def test_folder_closed_to_new_files_is_rewritten_in_place(self):
        path = self.deploy("image:\n  tag: a\n")
        self.open_up(path)
        self.give_to_nobody(path)  # the file is nobody's, its folder is not
        inode = os.stat(path).st_ino
        self.assert_run(self.rewrite(user="nobody"), 0, self.success_line(path))
        self.assertEqual(self.read(path), "image:\n    tag: 1.4.3\n")
        self.assertEqual(os.stat(path).st_ino, inode)
        self.assertEqual(self.entries(os.path.dirname(path)), ["deploy.yaml"])

    def test_read_only_file_is_left_alone(self):
        text = "image:\n  tag: a\n"
        path = self.deploy(text)
        self.open_up(path)
        os.chmod(path, 0o444)
        folder = os.path.dirname(path)
        # Both are nobody's: a new file could be renamed over the read-only one.
        self.give_to_nobody(folder, path)
        self.assert_run(self.rewrite(user="nobody"), 1,
                        'TS ERROR Failed to write updated deploy file error="error writing '
                        f'deploy file: open {path}: permission denied"\n')
        self.assertEqual(self.read(path), text)
        self.assertEqual(self.entries(folder), ["deploy.yaml"])


@dataclasses.dataclass
class Keep:
    name: str
    # Makes the deploy file at `path` what the row is about; returns the other
    # names that must show the new text.
    prepare: object
    same_file: bool          # rewritten in place: the inode is kept
    user: str = None         # run as this user instead of root
    then_user: str = None    # a second rewrite, as this user, must work too


def acl_for_nobody(case, path):
    subprocess.run(["setfacl", "-m", "u:nobody:rw", path], check=True)
    return []


def attributes(case, path):
    subprocess.run(["setfattr", "-n", "user.owner", "-v", "team-a", path], check=True)
    subprocess.run(["setfattr", "-n", "security.selinux", "-v", "system_u:object_r:etc_t:s0",
                    path], check=True)
    return []


def unsettable_attribute(case, path):
    # Only CAP_SYS_ADMIN may set a security attribute that no module claims:
    # the new file cannot be given it.
    subprocess.run(["setfattr", "-n", "security.tarnwick-test", "-v", "confidential", path],
                   check=True)
    case.give_to_nobody(os.path.dirname(path), path)
    return []


def second_name(case, path):
    twin = os.path.join(case.project, "twin.yaml")
    os.link(path, twin)
    return [twin]


def bind_mount(case, path):
    host = case.write("host/deploy.yaml", case.read(path), base=case.tmp)
    case.mount("--bind", host, at=path)
    return [host]


KEEPS = [
    Keep("ACL naming another user", acl_for_nobody, False, then_user="nobody"),
    Keep("user and security attributes", attributes, False),
    Keep("security attribute the user may not set", unsettable_attribute, True, user="nobody"),
    Keep("second name", second_name, True),
    Keep("single-file bind mount", bind_mount, True),
]


class KeepsTest(DeployCase):
    """The file keeps what it is besides its text: its ACL and extended
    attributes (so access afterwards is what it was), its other names, the
    mount it is. A new file takes its place where it can carry all of that;
    otherwise the text is rewritten in place."""

    def test_rows(self):
        self.need_root("set attributes, link and mount files for another user")
        for index, row in enumerate(KEEPS):
            with self.subTest(row.name):
                self.project = os.path.join(self.tmp, f"run-{index}")
                self.check(row)

    def check(self, row):
        path = self.deploy("image:\n  tag: a\n")
        self.open_up(path)
        others = row.prepare(self, path)
        folder = os.path.dirname(path)
        before = (self.access(path), os.stat(path).st_ino, self.entries(folder))

        self.assert_run(self.rewrite(user=row.user), 0, self.success_line(path))

        for name in [path, *others]:
            self.assertEqual(self.read(name), "image:\n    tag: 1.4.3\n", name)
        after = (self.access(path), os.stat(path).st_ino, self.entries(folder))
        self.assertEqual(after[0], before[0])
        self.assertEqual(after[1] == before[1], row.same_file)
        self.assertEqual(after[2], before[2])
        if row.then_user:
            self.assert_run(self.rewrite("1.4.4", user=row.then_user), 0,
                            self.success_line(path, tag="1.4.4"))
            self.assertEqual(self.read(path), "image:\n    tag: 1.4.4\n")


class BumpTest(DeployCase):
    """`tag bump --hd` writes the tag it has just made into the deploy file."""

    def setUp(self):
        super().setUp()
        self.bootstrap()
        self.repo = self.make_repo("shop-repo", tags=("v1.2.3",))

    def bump(self, *args, cwd=None):
        cwd = cwd or self.repo
        return self.run_tarnwick("tag", "bump", *args, cwd=cwd, env=self.env(PWD=cwd))

    def tag_line(self, name):
        object_id = self.git("rev-parse", name, cwd=self.repo).stdout.strip()
        return (f"TS INFO creating tag tag={name[1:]}\n"
                f'TS INFO tag created tag="{object_id} refs/tags/{name}"\n'
                f"TS INFO latest tag latest={name[1:]}\n")

    def test_patch_release_is_written_with_its_v(self):
        path = self.write(".velmora/svc-a/deploy.yaml",
                          "image:\n  repository: shop/api\n  tag: v1.2.3  # released\n",
                          base=self.repo)
        cwd = os.path.join(self.repo, "services", "api")
        os.makedirs(cwd)
        result = self.bump("--patch", "--hd", "svc-a", cwd=cwd)
        self.assert_run(result, 0,
                        "TS INFO PersistentPreRun\nTS INFO bump called\n"
                        + self.tag_line("v1.2.4")
                        + self.success_line(path, folder="svc-a", tag="v1.2.4"))
        self.assertEqual(self.read(path),
                         "image:\n    repository: shop/api\n    tag: v1.2.4 # released\n")

    def test_prerelease_after_patch_writes_the_last_tag(self):
        path = self.write(".velmora/api/deploy.yaml", "image:\n  tag: '1.2.3'\n", base=self.repo)
        result = self.bump("--patch", "--prerelease", "rc.1", "--hd", "api")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(mask(result.stderr).endswith(
            self.success_line(path, tag="v1.2.4-rc.1").encode()), result.stderr)
        self.assertEqual(self.read(path), "image:\n    tag: 'v1.2.4-rc.1'\n")

    def test_files_as_people_write_them(self):
        # (what follows the image lines, the same after `tag bump --patch --hd svc`)
        cases = [
            # Single quotes stay; the lines after the first are re-indented.
            ("k: ' a\n\n  b '\n", "k: ' a\n\n    b '\n"),
            # A block scalar as an item: two columns past its "- ".
            ("s:\n  - |\n    x\n    y\n", "s:\n    - |\n      x\n      y\n"),
            # A collection as a key makes an explicit entry.
            ("[a]: b\n", "? [a]\n: b\n"),
            # Block collections as key and value: at the next multiple of four.
            ("? - a\n: - b\n", "?   - a\n:   - b\n"),
        ]
        for i, (before, after) in enumerate(cases):
            with self.subTest(before=before):
                self.repo = self.make_repo(f"people-{i}", tags=("v1.4.2",))
                path = self.write(".velmora/svc/deploy.yaml",
                                  "image:\n  tag: v1.4.2\n" + before, base=self.repo)
                result = self.bump("--patch", "--hd", "svc")
                self.assert_run(result, 0,
                                "TS INFO PersistentPreRun\nTS INFO bump called\n"
                                + self.tag_line("v1.4.3")
                                + self.success_line(path, folder="svc", tag="v1.4.3"))
                self.assertEqual(self.read(path), "image:\n    tag: v1.4.3\n" + after)

    def test_missing_folder_ends_the_run_after_the_tag_was_made(self):
        self.write(".velmora/api/deploy.yaml", "image:\n  tag: a\n", base=self.repo)
        result = self.bump("--minor", "--hd", "web")
        self.assert_run(result, 1,
                        "TS INFO PersistentPreRun\nTS INFO bump called\n"
                        + self.tag_line("v1.3.0")
                        + "TS ERROR deploy.yaml not found in specified parent folder "
                        "parent_folder=web\n")


if __name__ == "__main__":
    unittest.main()
