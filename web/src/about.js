// The about and instructions page. It shows the application picture.
import iconUrl from './assets/icon.png';

export { iconUrl };
