#!/usr/bin/env bash
# The command line's message catalogs against its sources.
#
#   po/catalogs.sh check    fails unless every message of the sources has a translation in
#                           each catalog, none fuzzy or empty, and msgfmt --check accepts it
#                           (placeholders that match the English, plural forms, header)
#   po/catalogs.sh update   rewrites po/quorlatxt-cli.pot from the sources and merges it into
#                           each catalog (new messages come in untranslated, for a translator)
#
# The messages are the string literals given to Tr, TrLater and TrN in cli/, and the
# problems the core words for the command line to show (a cover picture's, marked by
# NoPicture); the English is the message id, so the sources stay readable and a missing
# catalog leaves English.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
po="$root/po"
languages=(zh_CN zh_TW)

extract() {
  (cd "$root" && xgettext --language=C++ --from-code=UTF-8 --package-name=quorlatxt-cli \
    --add-comments=TRANSLATORS: --sort-by-file --add-location=file \
    --keyword= --keyword=Tr --keyword=TrLater --keyword=TrN:1,2 \
    --flag=Tr:1:pass-c-format --flag=TrN:1:pass-c-format --flag=TrN:2:pass-c-format \
    --flag=Format:1:c-format --keyword=NoPicture \
    -o "$1" cli/*.cpp cli/*.h $(ls core/book_cover.cpp 2>/dev/null))
}

case "${1:-check}" in
  update)
    extract "$po/quorlatxt-cli.pot"
    for lang in "${languages[@]}"; do
      msgmerge --quiet --update --backup=none --no-fuzzy-matching --add-location=file \
        --sort-by-file "$po/$lang.po" "$po/quorlatxt-cli.pot"
      # Messages the sources no longer have go.
      msgattrib --no-obsolete --sort-by-file -o "$po/$lang.po" "$po/$lang.po"
    done
    ;;
  check)
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    extract "$scratch/sources.pot"
    status=0
    for lang in "${languages[@]}"; do
      # msgcmp: every message of the sources is in the catalog and translated.
      if ! msgcmp "$po/$lang.po" "$scratch/sources.pot" 2>"$scratch/msgcmp"; then
        echo "$lang.po does not cover the sources:" >&2
        cat "$scratch/msgcmp" >&2
        status=1
      fi
      # msgfmt: placeholders, plurals and header right; the statistics name fuzzy and
      # untranslated messages, which the catalog must not have.
      if ! msgfmt --check --statistics -o /dev/null "$po/$lang.po" 2>"$scratch/msgfmt"; then
        status=1
      fi
      cat "$scratch/msgfmt" >&2
      if grep -qE 'fuzzy|untranslated' "$scratch/msgfmt"; then
        echo "$lang.po has fuzzy or untranslated messages" >&2
        status=1
      fi
    done
    exit "$status"
    ;;
  *)
    echo "usage: $0 check|update" >&2
    exit 2
    ;;
esac
