// The signed-out intro's backdrop: the page's twenty sample posters in two rows of ten that scroll
// in opposite directions. Each row holds its ten posters twice, so the loop closes without a seam.
import './LibraryIntroPosters.css';

const POSTERS = Array.from(
  { length: 20 },
  (_, index) => `/assets/movie-posters/movie%20poster_${String(index + 1).padStart(2, '0')}.webp`,
);
const ROWS = [POSTERS.slice(0, 10), POSTERS.slice(10)];

export function LibraryIntroPosters() {
  return (
    <div className="library-intro-posters" aria-hidden="true">
      {ROWS.map((row, rowIndex) => (
        <div key={rowIndex} className="library-intro-row">
          <div className="library-intro-track">
            {[...row, ...row].map((url, index) => (
              <img key={index} src={url} alt="" />
            ))}
          </div>
        </div>
      ))}
    </div>
  );
}
