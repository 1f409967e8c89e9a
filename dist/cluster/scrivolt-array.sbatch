#!/bin/sh
# One task of a Slurm job array that turns a tree of Writer documents into PDFs; each task
# converts its own part of the documents, and all tasks together convert each one once.
#
#   sbatch --array=1-N --cpus-per-task=C scrivolt-array.sbatch SOURCE_FOLDER PDF_FOLDER [REPORT_FOLDER]
#
# The PDFs go below PDF_FOLDER at the documents' paths below SOURCE_FOLDER; every task writes
# REPORT_FOLDER/task-<array index>.jsonl (default: ./reports, from the folder sbatch was run
# in). Submitting the same array again converts only what is missing or changed.
#
# Environment (passed on by sbatch):
#   SCRIVOLT_CONVERT  the program (default: scrivolt-convert on PATH)
#   SCRIVOLT_LIST     a list of the documents made once, NUL-separated, e.g.
#                     find SOURCE_FOLDER -name '*.odt' -print0 > list; without it every
#                     task walks SOURCE_FOLDER itself
#   SCRIVOLT_SHARD    the part to convert, K/N; default: this array task's own part. To run
#                     task 17 of --array=1-50 again alone: SCRIVOLT_SHARD=17/50 --array=17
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
    --keep-tree --shard "${SCRIVOLT_SHARD:-auto}" --resume \
    --outdir "$pdf_folder" --report "$report_folder/task-$SLURM_ARRAY_TASK_ID.jsonl" "$@"
