#!/usr/bin/env bash
# Makes the seed corpus and the dictionaries of every fuzz target:
#   tests/fuzz/make-corpus.sh BUILD_DIR OUT_DIR
# OUT_DIR/seeds/<target>/ gets the targets' built-in seeds (zrk-fuzz --write-seeds), the files the
# tests use, and files made now by the real tools: GNU tar and gzip, minisign and openssl.
# OUT_DIR/dict/<target>.dict gets the committed dictionary plus the keywords read from the
# sources (command-line options, developer settings) and from the seeds (JSON keys, names in
# binary records). Nothing here is committed; the script is quick and may be re-run.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "$1" && pwd)"
out="$2"
seeds="$out/seeds"
dicts="$out/dict"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
rm -rf "$seeds" "$dicts"
mkdir -p "$seeds" "$dicts"

"$build/tests/fuzz/zrk-fuzz" all --write-seeds "$seeds"

# --- tar and gzip: a small tree in every GNU tar format ---------------------------------------
tree="$work/tree"
mkdir -p "$tree/KTS/bin" "$tree/KTS/empty" "$tree/KTS/$(printf 'd%.0s' {1..90})/$(printf 'e%.0s' {1..90})"
printf 'hello\n' >"$tree/KTS/bin/hello.txt"
printf 'long\n' >"$tree/KTS/$(printf 'n%.0s' {1..120}).txt"
head -c 20000 /dev/urandom >"$tree/KTS/bin/random.bin"
truncate -s 65536 "$tree/KTS/sparse.bin" && printf 'x' | dd of="$tree/KTS/sparse.bin" bs=1 seek=30000 conv=notrunc status=none
ln -s bin/hello.txt "$tree/KTS/link"
ln "$tree/KTS/bin/hello.txt" "$tree/KTS/hard.txt"
chmod 0750 "$tree/KTS/bin"
for format in gnu oldgnu pax ustar v7 posix; do
  tar -C "$tree" --format="$format" --owner=0 --group=0 --mtime=@0 -cf "$seeds/tar/gnu-tar-$format.tar" KTS 2>/dev/null || true
done
tar -C "$tree" --format=pax --sparse -cf "$seeds/tar/gnu-tar-pax-sparse.tar" KTS/sparse.bin
tar -C "$tree" --format=gnu --sparse -cf "$seeds/tar/gnu-tar-gnu-sparse.tar" KTS/sparse.bin
tar -C "$tree" --format=pax --pax-option=exthdr.name=%d/PaxHeaders/%f,globexthdr.name=g --mtime=@0 -cf "$seeds/tar/gnu-tar-pax-global.tar" KTS/bin
tar -C "$tree" --format=gnu -cf "$seeds/tar/gnu-tar-one-file.tar" KTS/bin/hello.txt
# Small archives only: the large file is left out of the gzip and tar seeds below.
gzip -dc "$root/src/archive/testdata/gnu-pax.tar.gz" >"$seeds/tar/gnu-pax.tar"
# Unpacking starts from the same archives, and from archives whose names try to leave.
cp "$seeds"/tar/*.tar "$seeds/untar/"
mkdir -p "$work/escape/in"
printf 'x' >"$work/escape/in/f"
tar -C "$work/escape/in" --format=gnu -cf "$seeds/untar/gnu-tar-dot-dot.tar" --transform "s,^,../," f
# (Absolute names are left to the entry-path target, which never writes.)
cp "$root/src/archive/testdata/gnu-pax.tar.gz" "$seeds/gzip/"
gzip -9 -n -c "$seeds/tar/gnu-tar-ustar.tar" >"$seeds/gzip/gnu-tar-ustar-9.tar.gz"
gzip -1 -N -c "$seeds/tar/gnu-tar-gnu.tar" >"$seeds/gzip/gnu-tar-gnu-1-named.tar.gz"
gzip -c "$seeds/tar/gnu-tar-one-file.tar" >"$seeds/gzip/members.tar.gz"
printf 'tail' | gzip -c >>"$seeds/gzip/members.tar.gz"
: | gzip -c >"$seeds/gzip/empty.gz"

# --- archive entry names: those GNU tar lists, and the tricky forms -----------------------------
i=0
for archive in "$seeds"/tar/*.tar; do
  n=0
  tar -tf "$archive" 2>/dev/null | head -20 | while IFS= read -r name; do
    n=$((n + 1))
    printf '%s' "$name" >"$seeds/entry-path/tar-name-$i-$n"
  done
  i=$((i + 1))
done
for name in '../x' '/etc/x' 'C:x' 'C:\\x' '\\\\server\\share\\x' '\\\\?\\C:\\x' 'a/../../b' 'a/./b/' 'a\\..\\b' 'CON' './'; do
  printf '%s' "$name" >"$seeds/entry-path/form-$((i++))"
done
printf 'a\0b' >"$seeds/entry-path/form-nul"

# --- minisign: new keys, signatures in both forms, the recorded test files ----------------------
cp "$root"/src/payload/testdata/*.minisig "$root"/src/payload/testdata/*.pub "$seeds/minisign/"
minisign -G -W -p "$work/key.pub" -s "$work/key.sec" >/dev/null
head -c 5000 /dev/urandom >"$work/file.bin"
minisign -S -s "$work/key.sec" -m "$work/file.bin" -x "$work/hashed.minisig" -t 'trusted comment made now' >/dev/null
minisign -S -l -s "$work/key.sec" -m "$work/file.bin" -x "$work/legacy.minisig" >/dev/null
cp "$work/key.pub" "$seeds/minisign/minisign-new.pub"
cp "$work/hashed.minisig" "$seeds/minisign/minisign-hashed.minisig"
cp "$work/legacy.minisig" "$seeds/minisign/minisign-legacy.minisig"

# --- PKCS#12: the test files and archives written by openssl in each of its forms ---------------
cp "$root"/src/crypto/testdata/*.p12 "$root"/src/certs/testdata/*.p12 "$seeds/pkcs12/"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=fuzz-ec -days 30 \
  -keyout "$work/ec.key" -out "$work/ec.pem" 2>/dev/null
openssl req -x509 -newkey rsa:1024 -nodes -subj /CN=fuzz-rsa -days 30 \
  -keyout "$work/rsa.key" -out "$work/rsa.pem" 2>/dev/null
p12() { openssl pkcs12 -export "$@" 2>/dev/null; }
# Few iterations keep each parse cheap, so that the fuzzer gets through many inputs.
p12 -inkey "$work/ec.key" -in "$work/ec.pem" -passout pass: -iter 1 -maciter -out "$seeds/pkcs12/openssl-ec-aes.p12"
p12 -inkey "$work/ec.key" -in "$work/ec.pem" -passout pass:geheim -iter 1 -out "$seeds/pkcs12/openssl-ec-password.p12"
p12 -inkey "$work/rsa.key" -in "$work/rsa.pem" -certfile "$work/ec.pem" -passout pass: -iter 1 -out "$seeds/pkcs12/openssl-rsa-chain.p12"
p12 -legacy -inkey "$work/rsa.key" -in "$work/rsa.pem" -passout pass: -iter 1 -out "$seeds/pkcs12/openssl-rsa-legacy.p12"
p12 -inkey "$work/ec.key" -in "$work/ec.pem" -passout pass: -nomac -keypbe NONE -certpbe NONE -out "$seeds/pkcs12/openssl-ec-plain.p12"
p12 -nokeys -in "$work/ec.pem" -passout pass: -iter 1 -out "$seeds/pkcs12/openssl-certificate-only.p12"
p12 -inkey "$work/ec.key" -in "$work/ec.pem" -passout pass: -iter 1 -macalg sha1 -name fuzz -out "$seeds/pkcs12/openssl-ec-sha1-mac.p12"

# --- certificates and keys: the test files and openssl's forms of the keys made above ------------
cp "$root"/src/crypto/testdata/*.pem "$root"/src/crypto/testdata/*.key "$root"/src/crypto/testdata/*.der "$seeds/pem/"
cp "$work/ec.pem" "$seeds/pem/openssl-ec-cert.pem"
cp "$work/ec.key" "$seeds/pem/openssl-ec-pkcs8.key"
openssl x509 -in "$work/rsa.pem" -outform DER -out "$seeds/pem/openssl-rsa-cert.der"
openssl pkey -in "$work/rsa.key" -traditional -out "$seeds/pem/openssl-rsa-pkcs1.key" 2>/dev/null
openssl ec -in "$work/ec.key" -out "$seeds/pem/openssl-ec-sec1.key" 2>/dev/null
openssl ec -in "$work/ec.key" -outform DER -out "$seeds/pem/openssl-ec-sec1.der" 2>/dev/null
openssl genpkey -algorithm ed25519 -out "$seeds/pem/openssl-ed25519.key"
cat "$work/rsa.pem" "$work/ec.pem" >"$seeds/pem/openssl-chain.pem"

# --- Windows executables: the head of the Windows build's installer, unsigned and signed by
# osslsigncode, each after 8 bytes that tell the target the file's size beyond the head ------------
pe_seed() {  # pe_seed FILE OUT
  python3 - "$1" "$2" <<'PY'
import os, struct, sys
head = open(sys.argv[1], 'rb').read(64 * 1024)
extra = (os.path.getsize(sys.argv[1]) - len(head)) << 16
open(sys.argv[2], 'wb').write(struct.pack('<Q', extra) + head)
PY
}
windows_exe="$root/build-windows/release/src/main/zrk-installer-unembedded.exe"
mkdir -p "$seeds/pe-image"
if [ -f "$windows_exe" ]; then
  pe_seed "$windows_exe" "$seeds/pe-image/unsigned.bin"
  if command -v osslsigncode >/dev/null; then
    osslsigncode sign -certs "$work/rsa.pem" -key "$work/rsa.key" -h sha256 -in "$windows_exe" \
      -out "$work/signed.exe" >/dev/null 2>&1 && pe_seed "$work/signed.exe" "$seeds/pe-image/osslsigncode-signed.bin"
  fi
fi
# (The head of an ELF file: no PE image at all.)
pe_seed "$build/tests/fuzz/zrk-fuzz" "$seeds/pe-image/elf.bin"

# --- configuration: the test files beside the built-in records -------------------------------------
for target in config service-config; do
  cp "$root/src/config/testdata/default_config.json" "$seeds/$target/"
  cp "$root/settings/default.json" "$seeds/$target/build-settings.json"
done

# --- dictionaries ---------------------------------------------------------------------------------
quote() { sed 's/\\/\\\\/g; s/"/\\"/g; s/.*/"&"/'; }
for target in tar gzip entry-path minisign embedded pem local-time sc-query purge-folder; do cp "$root/tests/fuzz/dict/$target.dict" "$dicts/$target.dict"; done
cat "$root/tests/fuzz/dict/tar.dict" "$root/tests/fuzz/dict/entry-path.dict" >"$dicts/untar.dict"
for target in bson zorb container; do cp "$root/tests/fuzz/dict/bson.dict" "$dicts/$target.dict"; done
for target in config service-config; do
  cp "$root/tests/fuzz/dict/json.dict" "$dicts/$target.dict"
  cat "$seeds/$target"/* | grep -o '"[A-Za-z_][A-Za-z0-9_]*"' | sort -u >>"$dicts/$target.dict"
done
grep -o '{"[A-Za-z]*", ValueKind' "$root/src/cli/parser.cpp" | cut -d'"' -f2 |
  sed 's/^/-/; p; s/^/-/' | quote >"$dicts/command-line.dict"
printf '"=true"\n"=false"\n"\\x0a"\n"--"\n"-h"\n' >>"$dicts/command-line.dict"
cp "$root/tests/fuzz/dict/json.dict" "$dicts/track-response.dict"
cat "$seeds/track-response"/* | grep -ao '"[A-Za-z_][A-Za-z0-9_]*"' | sort -u >>"$dicts/track-response.dict"
printf '"Mon, "\n"GMT"\n" Jan "\n" Feb "\n"1994"\n"00:00:00"\n"23:59:60"\n"-1"\n"18446744073709551616"\n' >"$dicts/retry-after.dict"
cp "$root/tests/fuzz/dict/json.dict" "$dicts/cert-answers.dict"
cat "$seeds/cert-answers"/* | grep -ao '"[A-Za-z_][A-Za-z0-9_]*"' | sort -u >>"$dicts/cert-answers.dict"
cp "$root/tests/fuzz/dict/json.dict" "$dicts/dns-json.dict"
cat "$seeds/dns-json"/* | grep -o '"[A-Za-z_][A-Za-z0-9_]*"' | sort -u >>"$dicts/dns-json.dict"
printf '"remote_error_log=true"\n"\\\""\n' >>"$dicts/dns-json.dict"
grep -o '"ZRK_[A-Za-z0-9_]*"' "$root/src/behavior/dev_settings.h" | sort -u >"$dicts/env.dict"
printf '"="\n";"\n"true"\n"false"\n' >>"$dicts/env.dict"
cat "$seeds/seed-file"/* | strings -n 3 | grep -oE "^[A-Za-z][A-Za-z0-9]{2,31}$" | sort -u | quote >"$dicts/seed-file.dict"
printf '"\\xff\\x81"\n"\\xff\\x82"\n"\\x00\\x00"\n' >>"$dicts/seed-file.dict"
echo "corpus: $(find "$seeds" -type f | wc -l) seed files below $seeds; dictionaries in $dicts"
