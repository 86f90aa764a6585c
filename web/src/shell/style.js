// The style sheet shared by both pages.
import './styles.css';
