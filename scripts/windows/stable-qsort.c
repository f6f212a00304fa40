/* qsort for the Windows builds of the encoder programs, linked in place of
 * msvcrt's.
 *
 * The programs sort palettes and colour maps whose entries often compare
 * equal (two colours of the same popularity). glibc's qsort is a merge sort,
 * so equal entries keep their order; msvcrt's is a quicksort, which reorders
 * them, and the Windows program then writes a valid but different file from
 * the Linux one. This is a top-down merge sort that splits and merges as
 * glibc's does (left half n/2, ties taken from the left), so the two builds
 * order every array alike, even under a comparator that is not a strict
 * ordering.
 */
#include <stdlib.h>
#include <string.h>

typedef int (*compare_fn)(const void *, const void *);

static void merge_sort(char *base, char *scratch, size_t count, size_t size, compare_fn compare) {
  if (count <= 1) return;
  const size_t left_count = count / 2;
  const size_t right_count = count - left_count;
  char *left = base;
  char *right = base + left_count * size;
  merge_sort(left, scratch, left_count, size, compare);
  merge_sort(right, scratch, right_count, size, compare);

  size_t left_rest = left_count, right_rest = right_count;
  char *out = scratch;
  while (left_rest > 0 && right_rest > 0) {
    if (compare(left, right) <= 0) {
      memcpy(out, left, size);
      left += size;
      --left_rest;
    } else {
      memcpy(out, right, size);
      right += size;
      --right_rest;
    }
    out += size;
  }
  /* What is left of the right half is already in place. */
  memcpy(out, left, left_rest * size);
  memcpy(base, scratch, (count - right_rest) * size);
}

/* Without memory for the scratch copy: insertion sort, also stable, so the
 * result is the same for any comparator that is a strict ordering. */
static void insertion_sort(char *base, size_t count, size_t size, compare_fn compare) {
  char item[256];
  for (size_t i = 1; i < count; ++i) {
    size_t j = i;
    while (j > 0 && compare(base + (j - 1) * size, base + i * size) > 0) --j;
    if (j == i) continue;
    /* Rotate base[j..i] right by one element, through item[] in chunks. */
    for (size_t done = 0; done < size; done += sizeof item) {
      const size_t part = size - done < sizeof item ? size - done : sizeof item;
      memcpy(item, base + i * size + done, part);
      for (size_t k = i; k > j; --k) memcpy(base + k * size + done, base + (k - 1) * size + done, part);
      memcpy(base + j * size + done, item, part);
    }
  }
}

void __cdecl qsort(void *base, size_t count, size_t size, compare_fn compare) {
  if (count <= 1 || size == 0) return;
  if (count > (size_t)-1 / size) return;
  char *scratch = malloc(count * size);
  if (scratch == NULL) {
    insertion_sort(base, count, size, compare);
    return;
  }
  merge_sort(base, scratch, count, size, compare);
  free(scratch);
}
