// Decodes a comparison's picture and makes its fit bitmap off the page's
// thread (compare.js). Takes the picture's bytes (a Blob) or its decoded
// bitmap, and the box to fit it into, if a fit bitmap is wanted; hands the
// bitmaps back moved, never copied. One worker serves one comparison and is
// ended with it: what the engine keeps for a thread that decoded a large
// picture goes with the thread.
self.onmessage = async (e) => {
  const { id, blob, box, quality } = e.data;
  let full = e.data.full;
  try {
    if (!full) full = await createImageBitmap(blob);
    if (!box) return self.postMessage({ id, full }, [full]);
    // Fitted into the box, never larger than the picture.
    const s = Math.min(1, box[0] / full.width, box[1] / full.height);
    const fit = await createImageBitmap(full, {
      resizeWidth: Math.max(1, Math.round(full.width * s)),
      resizeHeight: Math.max(1, Math.round(full.height * s)),
      resizeQuality: quality,
    });
    self.postMessage({ id, full, fit }, [full, fit]);
  } catch (err) {
    self.postMessage({ id, full, error: String(err) }, full ? [full] : []);
  }
};
