#!/bin/sh
# One task of a Slurm job array that turns a tree of Writer documents into PDFs; each task
# converts its own part of the documents, and all tasks together convert each one once.
#
#   sbatch --array=1-N --cpus-per-task=C scrivolt-array.sbatch SOURCE_FOLDER PDF_FOLDER [REPORT_FOLDER]
#
# The PDFs go below PDF_FOLDER at the documents' paths below SOURCE_FOLDER; every task writes
# the report of its part K of N to REPORT_FOLDER/part-K-of-N.jsonl (default: ./reports, from
# the folder sbatch was run in), whatever its array index. A part that runs again (a retry,
# a requeue, the array submitted again) first moves its earlier report aside to
# part-K-of-N.attempt-I.jsonl (I from 1, the oldest first): part-K-of-N.jsonl is always the
# latest attempt, the one that counts. Submitting the same array again converts only what is
# missing or changed.
#
# Environment (passed on by sbatch):
#   SCRIVOLT_CONVERT  the program (default: scrivolt-convert on PATH)
#   SCRIVOLT_LIST     a list of the documents made once, NUL-separated, e.g.
#                     find SOURCE_FOLDER -name '*.odt' -print0 > list; without it every
#                     task walks SOURCE_FOLDER itself
#   SCRIVOLT_SHARD    the part to convert, K/N; default: this array task's own part. To run
#                     part 17 of --array=1-50 again alone: SCRIVOLT_SHARD=17/50 --array=17
#                     (of --array=0-49: SCRIVOLT_SHARD=17/50 --array=16); its report is
#                     part-17-of-50.jsonl either way
#   SCRIVOLT_FONTS    a folder of font files shipped with the job (on the shared file
#                     system): the fonts the documents ask for that the nodes lack, used by
#                     every office of every task beside the installed ones
#
#SBATCH --job-name=scrivolt
#SBATCH --cpus-per-task=2
#SBATCH --mem-per-cpu=600M
#SBATCH --output=scrivolt-%A_%a.out
set -eu

if [ $# -lt 2 ] || [ -z "${SLURM_ARRAY_TASK_ID:-}" ]; then
    echo "usage: sbatch --array=1-N scrivolt-array.sbatch SOURCE_FOLDER PDF_FOLDER [REPORT_FOLDER]" >&2
    exit 2
fi
source_folder=$1
pdf_folder=$2
report_folder=${3:-reports}
mkdir -p "$pdf_folder" "$report_folder"

# This task's part, K/N, as the converter takes it from the same variables.
if [ -n "${SCRIVOLT_SHARD:-}" ]; then
    part=$SCRIVOLT_SHARD
else
    part=$(( (SLURM_ARRAY_TASK_ID - ${SLURM_ARRAY_TASK_MIN:-0}) / ${SLURM_ARRAY_TASK_STEP:-1} + 1 ))/${SLURM_ARRAY_TASK_COUNT:-1}
fi
case $part in
    '' | *[!0-9/]* | */*/* | /* | */) echo "SCRIVOLT_SHARD must be K/N, not '$part'" >&2; exit 2 ;;
esac
# Leading zeros dropped, so that 03/4 names the report of part 3/4 too.
k=${part%/*}
n=${part#*/}
while [ "${k#0}" != "$k" ] && [ -n "${k#0}" ]; do k=${k#0}; done
while [ "${n#0}" != "$n" ] && [ -n "${n#0}" ]; do n=${n#0}; done
part=$k/$n
part_name=part-$k-of-$n
report=$report_folder/$part_name.jsonl
if [ -e "$report" ]; then
    attempt=1
    while [ -e "$report_folder/$part_name.attempt-$attempt.jsonl" ]; do
        attempt=$((attempt + 1))
    done
    mv -- "$report" "$report_folder/$part_name.attempt-$attempt.jsonl"
fi

if [ -n "${SCRIVOLT_LIST:-}" ]; then
    set -- --tree-root "$source_folder" --null --files-from "$SCRIVOLT_LIST"
else
    set -- "$source_folder"
fi
if [ -n "${SCRIVOLT_FONTS:-}" ]; then
    set -- --fonts "$SCRIVOLT_FONTS" "$@"
fi
# One office per core given to the task.
exec "${SCRIVOLT_CONVERT:-scrivolt-convert}" --jobs "${SLURM_CPUS_PER_TASK:-1}" \
    --keep-tree --shard "$part" --resume \
    --outdir "$pdf_folder" --report "$report" "$@"
