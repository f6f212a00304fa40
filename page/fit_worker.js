// Makes the fit bitmap of a comparison's picture off the page's thread
// (compare.js): takes the full bitmap and the size wanted, and hands both
// back, moved, never copied.
self.onmessage = async (e) => {
  const { id, full, width, height } = e.data;
  try {
    const fit = await createImageBitmap(full, { resizeWidth: width, resizeHeight: height, resizeQuality: 'high' });
    self.postMessage({ id, full, fit }, [full, fit]);
  } catch (err) {
    self.postMessage({ id, full, error: String(err) }, [full]);
  }
};
